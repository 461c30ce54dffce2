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

Triggers triggers() {
  return {
      afterTrigger("library_years_day_in", "INSERT ON library_day_counts", add("NEW", "")),
      afterTrigger("library_years_day_out", "DELETE ON library_day_counts", add("OLD", "-")),
      afterTrigger("library_years_day_change", "UPDATE OF day, views, n ON library_day_counts",
          add("OLD", "-") + add("NEW", "")),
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
  if (auto done = ManifestConnection::exec(db, yearCountsTable); !done) return done;
  // The years are summed from the days.
  return keepCounted(db, triggers(),
                     {"DELETE FROM library_year_counts",
                      "INSERT INTO library_year_counts (year, views, n)\n"
                      " SELECT substr(day, 1, 4), views, sum(n) FROM library_day_counts GROUP BY 1, 2"});
}

}  // namespace qf::ManifestSchema
