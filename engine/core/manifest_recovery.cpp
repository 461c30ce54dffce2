/*
 * Rolls back a write that stopped halfway by opening a writable connection and making it read,
 * then judges success by whether the journal is gone. The caller-facing step wraps this and turns
 * a failure into one line of text for the user.
 */
#include "engine/core/manifest_recovery.h"

#include <sqlite3.h>

#include "engine/core/manifest_connection.h"
#include "engine/core/manifest_side_files.h"

namespace qf::ManifestRecovery {

Status<ManifestError> rollBackInterruptedWrite(const std::string& path, std::chrono::milliseconds lockWait) {
  // Checked before the open, so with nothing to recover no connection is made and no file can be
  // created.
  if (!ManifestSideFiles::interruptedWrite(path)) return Done{};
  auto db = ManifestConnection::open(path, ManifestConnection::Access::readWriteCreate);
  if (!db) return db.error();
  // A wait of zero or less leaves the connection's busy handling as the open set it.
  if (lockWait.count() > 0) sqlite3_busy_timeout(db.value().get(), static_cast<int>(lockWait.count()));
  // The first read takes the shared lock, and SQLite plays a hot journal
  // back before it reads anything; a connection that could only read
  // refuses (SQLITE_READONLY_ROLLBACK) and plays nothing.
  if (auto read = ManifestConnection::exec(db.value().get(), "SELECT count(*) FROM sqlite_schema"); !read)
    return read.error();
  db.value().reset();
  if (ManifestSideFiles::interruptedWrite(path)) return ManifestError::sql("the journal is still there");
  return Done{};
}

std::optional<std::string> settle(const std::string& path, std::chrono::milliseconds lockWait) {
  // Kept from before the attempt because the failure line names it; if the journal vanishes in
  // between, the second check inside the rollback returns success.
  const auto journal = ManifestSideFiles::interruptedWrite(path);
  if (!journal) return std::nullopt;
  const auto done = rollBackInterruptedWrite(path, lockWait);
  if (done) return std::nullopt;
  return interruptedWriteLine(path, *journal, done.error().payload);
}

// The escaped bytes are a UTF-8 em dash; the space after them ends the last hex escape, which
// would swallow a following hex digit.
std::string interruptedWriteLine(const std::string& path, const std::string& journal, const std::string& reason) {
  return "a write of Quietframe's to the manifest " + path + " was interrupted and waits in " + journal +
         " to be rolled back, which cannot be done now (" + reason +
         ") \xE2\x80\x94 nothing is read from the manifest until it is; the next command that can write " + path +
         " rolls it back: make it and its folder writable, or let the program using it finish, and try again";
}

}  // namespace qf::ManifestRecovery
