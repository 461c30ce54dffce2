#include "engine/core/pragma_check.h"

#include <optional>

namespace qf::PragmaCheck {

Result<std::vector<std::string>, ManifestError> run(sqlite3* db, const char* pragma,
                                                    std::chrono::milliseconds wait,
                                                    std::chrono::milliseconds lockWait) {
  sqlite3_busy_timeout(db, static_cast<int>(wait.count()));
  std::vector<std::string> problems;
  std::optional<std::string> failure;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr) != SQLITE_OK) {
    failure = sqlite3_errmsg(db);
  } else {
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      const std::string line = text ? reinterpret_cast<const char*>(text) : "";
      // A sound file answers with the row "ok", which is no complaint.
      if (line != "ok") problems.push_back(line);
    }
    // A page so damaged that the check itself stops is one more problem.
    if ((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB) {
      // The low byte is the primary result code, so extended corruption codes land here too.
      problems.push_back(sqlite3_errmsg(db));
    } else if (rc != SQLITE_DONE) {
      failure = sqlite3_errmsg(db);
    }
  }
  // Also reached after a failed prepare, where stmt is null and finalizing does nothing.
  sqlite3_finalize(stmt);
  sqlite3_busy_timeout(db, static_cast<int>(lockWait.count()));
  if (failure) return ManifestError::sql(*failure);
  return problems;
}

}  // namespace qf::PragmaCheck
