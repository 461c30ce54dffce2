// The three trust lists in the state directory: "cards.json", "cameras.json"
// and "pending_cameras.json". Each is a JSON array of objects.
//
// Reading: a file that is missing, unreadable, not JSON, or not an array
// whose every element is an object reads as an empty list. Nothing is
// reported and nothing is changed on disk by a read.
//
// Writing: a list is replaced whole by a uniquely named temporary file that is
// renamed over the old file, so a reader in another process sees the old list
// or the new one, never a missing or half-written file. An existing file that
// is damaged (present but not readable as an array of objects) is never
// overwritten or deleted: it is first renamed to
// "<name>.damaged-yyyyMMddTHHmmss" (local time; "-2", "-3"... added when that
// name is taken) and one "WARNING: " line naming it, the reason and the new
// name goes to standard error.
// When it cannot be moved aside, nothing is written (a "WARNING: " line says
// so). A list that could not be written is a failure of the write, which the
// caller reports: the change is lost.
//
// No lock guards these files; the last writer wins. All functions are
// thread-safe in the sense that they share no state in the process.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/core/json_text.h"
#include "engine/core/result.h"

namespace qf::Trust {

inline constexpr const char* cardsFile = "cards.json";
inline constexpr const char* camerasFile = "cameras.json";
inline constexpr const char* pendingCamerasFile = "pending_cameras.json";

// The file `name` of the state directory as a JSON array of objects; an empty
// array for anything else (see above).
json::Value readList(const std::string& stateDir, const std::string& name);

// When the file `name` of the state directory exists but is damaged
// (unreadable, empty, not JSON, or not an array of objects): the line that
// says so, "PATH is damaged (REASON)" (JsonFile); nothing otherwise.
std::optional<std::string> damage(const std::string& stateDir, const std::string& name);

// Writes `list` (an array of objects) as the file `name` of the state
// directory: pretty-printed with sorted keys, one line feed after it. Creates
// the state directory when it is missing. A damaged file is moved aside first.
// Fails, naming the file and the system's reason, when the list could not be
// written (nothing changed on disk then).
Status<> saveList(const std::string& stateDir, const std::string& name, const json::Value& list);

// Drops the entries of the list `name` for which `drop` holds and writes the
// rest back (saveList) when any went; gives how many went, or the failure to
// write the list.
Result<int> removeEntries(const std::string& stateDir, const std::string& name,
                  const std::function<bool(const json::Value&)>& drop);

// Deletes the file `name` of the state directory; a damaged file is moved
// aside instead. A failure is ignored.
void removeList(const std::string& stateDir, const std::string& name);

}  // namespace qf::Trust
