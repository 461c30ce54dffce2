// Manifest: reading and completing snapshot files.
#include "engine/core/manifest_snapshots.h"

#include "engine/core/manifest_connection.h"
#include "engine/core/manifest_sql.h"

namespace qf::ManifestSnapshots {

using ManifestConnection::Access;
using ManifestConnection::integerOf;
using ManifestConnection::queryRows;

namespace {

// COUNT(*) yields one row even over an empty table, as (0, NULL), so no row at all means the
// statement failed, for instance because there is no "files" table.
constexpr const char* countSql = "SELECT COUNT(*), MAX(imported_at) FROM files";

// A connection to the snapshot at `file` fit to read: immutable read-only,
// hardened, and its quick check answered "ok".
std::optional<ManifestConnection::Handle> openReadable(const std::string& file) {
  auto db = ManifestConnection::open(file, Access::readOnlyImmutable);
  if (!db) return std::nullopt;
  auto rows = queryRows(db.value().get(), "PRAGMA quick_check");
  // The emptiness tests must come before the indexing. A NULL verdict is an empty optional, which
  // compares unequal to "ok" and is turned down too.
  if (rows.empty() || rows[0].empty() || rows[0][0] != "ok") return std::nullopt;
  // Moves the handle out, so the caller's optional owns the connection and closes it on leaving
  // its scope.
  return std::move(db).value();
}

}  // namespace

std::optional<Summary> readableSummary(const std::string& file) {
  auto db = openReadable(file);
  if (!db) return std::nullopt;
  auto rows = queryRows(db->get(), countSql);
  if (rows.empty() || rows[0].size() < 2) return std::nullopt;
  auto count = integerOf(rows[0][0]);
  if (!count) return std::nullopt;
  return Summary{*count, rows[0][1]};
}

Result<Summary, std::string> check(const std::string& file) {
  auto db = ManifestConnection::open(file, Access::readOnly);
  if (!db) return std::string("can't be opened");
  auto verdict = queryRows(db.value().get(), "PRAGMA quick_check");
  // A missing or NULL verdict is told apart from a complaint here, which also makes the
  // dereferences below valid.
  if (verdict.empty() || verdict[0].empty() || !verdict[0][0]) {
    return std::string("the check didn't run");
  }
  // A string returned here is the failure side of the Result; only the first row of complaints is
  // passed on.
  if (*verdict[0][0] != "ok") return *verdict[0][0];
  auto rows = queryRows(db.value().get(), countSql);
  std::optional<int64_t> count;
  if (!rows.empty() && !rows[0].empty()) count = integerOf(rows[0][0]);
  if (!count) return std::string("no list of photos");
  Summary summary;
  summary.files = *count;
  // `rows[0]` exists here, because `count` is set only from a first row.
  if (rows[0].size() > 1) summary.lastImport = rows[0][1];
  return summary;
}

bool writeSettings(const std::string& file,
                   const std::vector<std::pair<std::string, std::string>>& rows) {
  auto db = ManifestConnection::open(file, Access::readWriteCreate);
  if (!db) return false;
  const std::string create = std::string("CREATE TABLE IF NOT EXISTS ") + settingsTable +
                             " (\n    name TEXT PRIMARY KEY, content TEXT NOT NULL)";
  if (!ManifestConnection::exec(db.value().get(), create)) return false;
  // The table name is concatenated because SQL cannot bind an identifier; names and contents are
  // bound as parameters.
  const std::string insert = std::string("INSERT OR REPLACE INTO ") + settingsTable + " VALUES (?, ?)";
  // No transaction surrounds the loop, so each row commits by itself and a failed one leaves the
  // others in place.
  for (const auto& [name, content] : rows) {
    (void)ManifestConnection::run(db.value().get(), insert, {name, content});
  }
  return true;
}

std::map<std::string, std::string> readSettings(const std::string& file) {
  std::map<std::string, std::string> out;
  auto db = openReadable(file);
  if (!db) return out;
  // A snapshot without the settings table gives no rows here, hence an empty map.
  for (const auto& row :
       queryRows(db->get(), std::string("SELECT name, content FROM ") + settingsTable)) {
    if (row.size() == 2 && row[0] && row[1]) out[*row[0]] = *row[1];
  }
  return out;
}

std::optional<int64_t> fileCount(const std::string& file) {
  auto db = ManifestConnection::open(file, Access::readOnly);
  if (!db) return std::nullopt;
  auto rows = queryRows(db.value().get(), "SELECT COUNT(*) FROM files");
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  // Unlike `check`, this runs no quick check first, so a count says nothing about the file's
  // soundness.
  return integerOf(rows[0][0]).value_or(0);
}

// Works on the open manifest's own connection; IF EXISTS lets a manifest without the table
// succeed.
Status<ManifestError> dropSettings(Manifest& manifest) {
  return ManifestSql::exec(manifest, std::string("DROP TABLE IF EXISTS ") + settingsTable);
}

}  // namespace qf::ManifestSnapshots
