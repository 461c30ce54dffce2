// Opening the manifest from the command line.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "engine/core/manifest.h"

namespace qf::cli {

// How long a command's statements wait for a lock that another engine process
// holds (an import writing while the application asks for the status) before
// they fail.
inline constexpr std::chrono::seconds lockWait{10};

// Opens "manifest.db" in the state directory, its statements waiting up to
// lockWait for other processes' locks. When that fails, writes "cannot open
// manifest PATH: REASON" to standard error and ends the process with 1.
std::unique_ptr<Manifest> openManifest(const std::string& stateDir);

// openManifest for the commands that delete or give counts the user acts
// on: then runs SQLite's quick check (ManifestHealth::check) and, when the
// file fails it, writes the check's sentence naming the file to standard
// error and ends the process with 1, before anything is judged or deleted.
std::unique_ptr<Manifest> openCheckedManifest(const std::string& stateDir);

// Opens the database at `path` (a "--db" value) in the same way.
std::unique_ptr<Manifest> openManifestAt(const std::string& path);
// The same for a command that only reads: the open writes nothing when the
// schema is current (no archive backfill; the next other command runs it).
std::unique_ptr<Manifest> openManifestToRead(const std::string& path);

// For the direct forms, which work without the state directory's lock: first
// takes the exclusive lock of the database file itself (FileLock::take) and
// holds it until the process ends, so that no two imports or syncs ever work
// on one manifest at once; then opens it as openManifestAt. When another
// process holds the lock, writes one sentence saying so to standard error and
// ends the process with 1; when the file cannot be opened, "cannot open
// manifest PATH: REASON" and 1.
std::unique_ptr<Manifest> lockAndOpenManifestAt(const std::string& path);

}  // namespace qf::cli
