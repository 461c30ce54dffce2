// ManifestRecovery: the write of this engine that was stopped halfway, played
// back before anything reads the manifest.
//
// A write killed in its transaction leaves some of its pages in the manifest
// and the pages they replaced in the hot "-journal" beside it. SQLite plays
// such a journal back at the first read of any connection that may write; a
// connection that may only read refuses to read at all, and one that reads
// the file as it stands (immutable) would take the half-written pages for
// records. So every command, the reading ones included, first plays back the
// journal of the engine's own interrupted write (ManifestSideFiles::
// interruptedWrite: the journal is hot and its owner record names it), the
// one write a reading command makes; a journal that is not the manifest's
// own is never played (ManifestSideFiles::stray, asked first by the caller).
//
// Stateless free functions; thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "engine/core/manifest_error.h"
#include "engine/core/result.h"

namespace qf::ManifestRecovery {

// Plays back the journal of the manifest's own interrupted write as SQLite's
// recovery does, and does nothing else (no schema step). Waits up to
// `lockWait` for another connection's lock. Fails with sql and SQLite's reason
// when the playback cannot run (the file or its folder read-only to this
// process, a lock held past the wait), or with sql("the journal is still
// there") when it ran and left the journal hot. Done at once when there is no
// such journal.
Status<ManifestError> rollBackInterruptedWrite(const std::string& path, std::chrono::milliseconds lockWait);

// rollBackInterruptedWrite for a command about to open the manifest at
// `path`: nothing when there was no interrupted write or it is rolled back;
// else interruptedWriteLine, and nothing is to be read from the file.
std::optional<std::string> settle(const std::string& path, std::chrono::milliseconds lockWait);

// "a write of Quietframe's to the manifest PATH was interrupted and waits in
// JOURNAL to be rolled back, which cannot be done now (REASON) — nothing is
// read from the manifest until it is; the next command that can write PATH
// rolls it back: make it and its folder writable, or let the program using
// it finish, and try again"
std::string interruptedWriteLine(const std::string& path, const std::string& journal, const std::string& reason);

}  // namespace qf::ManifestRecovery
