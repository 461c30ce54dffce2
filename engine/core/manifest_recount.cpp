// Every kept count counted again from the records, and whether it had
// drifted from them.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/manifest_recount.h"

#include "engine/core/manifest_counts.h"
#include "engine/core/manifest_schema.h"
#include "engine/core/manifest_sql.h"

namespace qf::ManifestRecount {
namespace {

// The tables of kept counts, the prefix of the names of the triggers that
// keep each, and whether its rows are counts (a row of no count is left out
// of the comparison: a reader takes a missing row as 0).
struct KeptTable {
  const char* table;
  const char* triggers;
  bool counts = true;
};
const KeptTable keptTables[] = {
    {"manifest_counts", "counts_"},           {"census_classes", "census_"},
    {"library_day_counts", "library_days_"},  {"library_year_counts", "library_years_"},
    {"library_tag_counts", "library_tag_counts_"}, {"library_marked_order", "library_marked_", false},
};

// A table's rows as text, one line a row, sorted.
std::vector<std::string> countsOf(const Manifest& manifest, const KeptTable& kept) {
  std::vector<std::string> out;
  const std::string sql = std::string("SELECT * FROM ") + kept.table + (kept.counts ? " WHERE n <> 0" : "");
  for (const auto& row : ManifestSql::rows(manifest, sql)) {
    std::string line;
    for (const auto& cell : row) line += (cell ? "+" + *cell : std::string("-")) + '\x1f';
    out.push_back(std::move(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Result<std::vector<std::string>, ManifestError> recountKept(Manifest& manifest) {
  if (auto begun = manifest.beginImmediate(); !begun) return begun.error();
  // Read and counted under the write lock: no writer between the two.
  std::vector<std::vector<std::string>> before;
  for (const auto& kept : keptTables) before.push_back(countsOf(manifest, kept));
  // Without their triggers, each group is made again and counted again by
  // the open's own steps, in the order an open runs them (the year counts
  // last, from the day counts).
  auto remake = [&manifest]() -> Status<ManifestError> {
    for (const auto& kept : keptTables) {
      const auto names = ManifestSql::rows(
          manifest, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND substr(name, 1, ?) = ?",
          {std::to_string(std::string(kept.triggers).size()), kept.triggers});
      for (const auto& row : names) {
        if (row.empty() || !row[0]) continue;
        std::string name;
        for (char c : *row[0]) name += c == '"' ? std::string("\"\"") : std::string(1, c);
        if (auto done = ManifestSql::run(manifest, "DROP TRIGGER IF EXISTS \"" + name + "\""); !done) return done;
      }
    }
    for (auto ensure : {ManifestSchema::ensureLibraryOrder, ManifestSchema::ensureLibraryMarked,
                        ManifestCounts::ensure, ManifestSchema::ensureCensus,
                        ManifestSchema::ensureLibraryTagCounts, ManifestSchema::ensureLibraryYears}) {
      if (auto done = ensure(ManifestSql::connection(manifest)); !done) return done;
    }
    return Done{};
  };
  if (auto done = remake(); !done) {
    (void)manifest.rollback();
    return done.error();
  }
  std::vector<std::string> drifted;
  for (size_t i = 0; i < std::size(keptTables); ++i) {
    if (countsOf(manifest, keptTables[i]) != before[i]) drifted.push_back(keptTables[i].table);
  }
  if (auto committed = manifest.commit(); !committed) {
    (void)manifest.rollback();
    return committed.error();
  }
  return drifted;
}

}  // namespace qf::ManifestRecount
