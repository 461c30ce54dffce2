// LibraryOwner: which installation a library folder belongs to.
//
// Two installations on one machine (each with its own state directory) must
// never import into, or move into, the same library folder: each manifest
// would record files that the other one moves, purges or counts. A library
// folder is marked with the identity of the installation that uses it, and a
// folder marked by another installation (or an unmarked one that another
// installation evidently used) is refused.
//
//   stateDir/"install-id"            this installation's id and a line feed:
//                                    a random UUID, upper-case canonical text,
//                                    made on first use and never changed
//   folder/".quietframe/owner.json"  the folder's marker, a JSON object:
//                                    "install" (the claiming installation's
//                                    id), "app" ("quietframe"), "since" (the
//                                    claim's engine time stamp); pretty with
//                                    sorted keys, no final line feed
//
// Both files are written atomically (a temporary file renamed into place).
// A marker is written only where no "owner.json" exists at all; an existing
// one is never rewritten, also when it cannot be read or is not a marker (the
// folder then counts as unmarked, and stays so).
//
// No operation fails outward: an unreadable marker counts as none, a state
// directory without a usable "install-id" gets a new one, a manifest that
// cannot be opened records nothing.
//
// Thread safety: stateless; every operation may run on any thread. Two
// processes claiming the same unmarked folder at the same instant may both
// write; the last rename wins.
#pragma once

#include <optional>
#include <string>

namespace qf::LibraryOwner {

// The marker's file name and the "app" member the engine writes.
inline constexpr const char* markerName = "owner.json";
inline constexpr const char* installIdName = "install-id";
inline constexpr const char* appName = "quietframe";

// folder/.quietframe/owner.json
std::string markerPath(const std::string& folder);

// The "install" text of the folder's marker; nothing when the file is
// missing or unreadable, is not a JSON object, or has no text "install".
std::optional<std::string> owner(const std::string& folder);

// This installation's id: the trimmed text of stateDir/"install-id" when it
// is not empty; otherwise a new random id, written there (the state
// directory created first; write failures ignored) and returned.
std::string installID(const std::string& stateDir);

// Whether the state directory's "manifest.db" records a file whose archive
// path ("dest_path") lies below `folder` ("." and ".." resolved, compared as
// exact text: the folder's path followed by "/" is a prefix of it). False
// when there is no manifest or it cannot be opened.
bool recordsUse(const std::string& folder, const std::string& stateDir);

// Whether `folder` belongs to another installation: its marker names another
// id than installID(stateDir); or it has no marker, holds the archive journal
// ".quietframe/journal.jsonl", and recordsUse is false. A missing folder is
// not foreign.
bool isForeign(const std::string& folder, const std::string& stateDir);

// Before importing into `folder`: when it is foreign, gives the refusal text
// "{folder} is another Quietframe's library (...); choose another folder with
// Move Library" and writes nothing. Otherwise writes this installation's
// marker when the folder has no "owner.json" yet (".quietframe" created;
// failures ignored) and gives nothing.
std::optional<std::string> claim(const std::string& folder, const std::string& stateDir);

}  // namespace qf::LibraryOwner
