#include "engine/core/manifest_file_copy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/manifest_sql.h"

namespace qf::ManifestFileCopy {
namespace {

// Ends the read transaction it was given, whatever happened in between.
struct ReadTransaction {
  sqlite3* db;
  ~ReadTransaction() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
};

// Whether the database keeps its latest commits in a write-ahead log.
bool inWalMode(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  bool wal = false;
  if (sqlite3_prepare_v2(db, "PRAGMA main.journal_mode", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* mode = sqlite3_column_text(stmt, 0);
    wal = mode && sqlite3_stricmp(reinterpret_cast<const char*>(mode), "wal") == 0;
  }
  sqlite3_finalize(stmt);
  return wal;
}

// Starts a read transaction and takes its shared lock at once (a deferred
// BEGIN takes it at the first read): from then on no writer can change the
// file until the transaction ends.
Status<ManifestError> beginRead(sqlite3* db) {
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
    return ManifestError::sql(sqlite3_errmsg(db));
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  std::string message = rc == SQLITE_ROW ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return ManifestError::sql(message);
  }
  return Done{};
}

}  // namespace

using Error = ManifestError;

namespace {

// The destination and the system's reason (errno, just set by the failed
// call), e.g. "/media/b/copy.db: No space left on device".
Error destinationFailed(const std::string& destination) {
  return Error::cannotOpen(destination + ": " + std::strerror(errno));
}

}  // namespace

Status<Error> copy(const Manifest& manifest, const std::string& destination) {
  sqlite3* db = ManifestSql::connection(manifest);
  // A journal left beside an earlier file of that name would be rolled
  // into the copy by its first reader.
  for (const char* ending : {"-journal", "-wal", "-shm"}) ::unlink((destination + ending).c_str());
  fileio::UniqueFd out(::open(destination.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return destinationFailed(destination);
  if (inWalMode(db) || !sqlite3_get_autocommit(db)) {
    if (!out.reset()) return destinationFailed(destination);
    return manifest.snapshot(destination);
  }

  if (auto begun = beginRead(db); !begun) return begun.error();
  ReadTransaction reading{db};
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods) {
    return Error::sql("the database file cannot be read");
  }
  sqlite3_int64 size = 0;
  if (int rc = file->pMethods->xFileSize(file, &size); rc != SQLITE_OK)
    return Error::sql(sqlite3_errstr(rc));

  std::vector<char> buffer(1 << 20);
  for (sqlite3_int64 offset = 0; offset < size;) {
    const int n = static_cast<int>(std::min<sqlite3_int64>(buffer.size(), size - offset));
    // A short read cannot happen under the shared lock (nobody truncates the
    // file); it is a failure all the same, not a copy with zeros in it.
    if (int rc = file->pMethods->xRead(file, buffer.data(), n, offset); rc != SQLITE_OK)
      return Error::sql(sqlite3_errstr(rc));
    if (!fileio::writeAll(out.get(), buffer.data(), static_cast<size_t>(n)))
      return destinationFailed(destination);
    offset += n;
  }
  if (!out.reset()) return destinationFailed(destination);
  return Done{};
}

}  // namespace qf::ManifestFileCopy
