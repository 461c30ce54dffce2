// The library's photos per year (the first four characters of their day) and
// set of views, kept from the day counts by triggers in the same transaction,
// so that a page finds its day among a few years and one year's days instead
// of every day of the library.
#include <string>

#include "engine/core/manifest_connection.h"
#include "engine/core/manifest_schema.h"

namespace qf::ManifestSchema {
namespace {

// Adds `sign` times the count of a day counts row (`row`: OLD or NEW) to its year.
std::string add(const std::string& row, const std::string& sign) {
  return "INSERT INTO library_year_counts (year, views, n) VALUES (substr(" + row + ".day, 1, 4), " +
         row + ".views, " + sign + row + ".n)\n ON CONFLICT (year, views) DO UPDATE SET n = n + (" +
         sign + row + ".n);\n";
}

std::string trigger(const std::string& name, const std::string& event, const std::string& body) {
  return "CREATE TRIGGER IF NOT EXISTS " + name + " AFTER " + event + " BEGIN\n" + body + "END";
}

std::vector<std::pair<std::string, std::string>> triggers() {
  return {
      {"library_years_day_in",
       trigger("library_years_day_in", "INSERT ON library_day_counts", add("NEW", ""))},
      {"library_years_day_out",
       trigger("library_years_day_out", "DELETE ON library_day_counts", add("OLD", "-"))},
      {"library_years_day_change",
       trigger("library_years_day_change", "UPDATE OF day, views, n ON library_day_counts",
               add("OLD", "-") + add("NEW", ""))},
  };
}

const char* const yearCountsTable =
    "CREATE TABLE IF NOT EXISTS library_year_counts (\n"
    "    year  TEXT NOT NULL,\n"
    "    views INTEGER NOT NULL,\n"
    "    n     INTEGER NOT NULL,\n"
    "    PRIMARY KEY (year, views)\n"
    ") WITHOUT ROWID";

}  // namespace

Status<ManifestError> ensureLibraryYears(sqlite3* db) {
  using ManifestConnection::exec;
  if (auto done = exec(db, yearCountsTable); !done) return done;
  // As the day counts: a file without every trigger gets them and its years
  // summed again from the days, in the transaction of the open.
  const auto all = triggers();
  std::string names;
  for (const auto& [name, sql] : all) names += (names.empty() ? "'" : ", '") + name + "'";
  const auto present = ManifestConnection::queryRows(
      db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (" + names + ")");
  if (!present.empty() && !present[0].empty() &&
      ManifestConnection::integerOf(present[0][0]) == static_cast<int64_t>(all.size())) {
    return Done{};
  }
  for (const auto& [name, sql] : all) {
    if (auto done = exec(db, "DROP TRIGGER IF EXISTS " + name); !done) return done;
    if (auto done = exec(db, sql); !done) return done;
  }
  if (auto done = exec(db, "DELETE FROM library_year_counts"); !done) return done;
  return exec(db,
              "INSERT INTO library_year_counts (year, views, n)\n"
              " SELECT substr(day, 1, 4), views, sum(n) FROM library_day_counts GROUP BY 1, 2");
}

}  // namespace qf::ManifestSchema
