// The kept counts of the manifest's rows: their table, the triggers that keep
// them and their first count from the rows.
#include "engine/core/manifest_counts.h"

#include <utility>
#include <vector>

#include "engine/core/manifest_connection.h"
#include "engine/core/manifest_sql.h"

namespace qf::ManifestCounts {
namespace {

using ManifestConnection::integerOf;

const char* const countsTable =
    "CREATE TABLE IF NOT EXISTS manifest_counts (\n"
    "    kind  TEXT NOT NULL,\n"
    "    ident TEXT NOT NULL,\n"
    "    n     INTEGER NOT NULL,\n"
    "    bytes INTEGER NOT NULL,\n"
    "    PRIMARY KEY (kind, ident)\n"
    ") WITHOUT ROWID";

// Adds `n` and `bytes` to the count of `kind` and `ident` when `when` holds
// (each an SQL expression over the trigger's NEW or OLD row).
std::string add(const std::string& kind, const std::string& ident, const std::string& n,
                const std::string& bytes, const std::string& when) {
  return "INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT '" + kind + "', " + ident +
         ", " + n + ", " + bytes + " WHERE " + when +
         " ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;\n";
}

// What one row of each table adds to the counts (`sign` "1") or takes from
// them ("-1"); `row` is NEW or OLD. The conditions are those of the queries
// the counts replace (Manifest::stats and its neighbours), LIKE included.
std::string fileRow(const std::string& row, const std::string& sign) {
  return add("files", "''", sign, sign + " * " + row + ".size", "1") +
         add("verified_files", "''", sign, "0", row + ".verified_at IS NOT NULL");
}

std::string archive(const std::string& row) { return row + ".dest_id = 'archive'"; }

std::string copyRow(const std::string& row, const std::string& sign) {
  return add("verified_copies", row + ".dest_id", sign, "0", row + ".verified_at IS NOT NULL") +
         add("evicted", "''", sign, "0", archive(row) + " AND " + row + ".path LIKE 'evicted:%'") +
         add("staged", "''", sign, sign + " * COALESCE(" + row + ".size, 0)",
             archive(row) + " AND " + row + ".path NOT LIKE 'evicted:%' AND " + row +
                 ".path NOT LIKE 'deleted:%'");
}

std::string markRow(const std::string& row, const std::string& sign) {
  const std::string hidden = row + ".hidden_at", deleted = row + ".deleted_at",
                    purged = row + ".purged_at";
  return add("hidden", "''", sign, "0", hidden + " IS NOT NULL AND " + deleted + " IS NULL") +
         add("deleted", "''", sign, "0", deleted + " IS NOT NULL AND " + purged + " IS NULL") +
         add("removed", "''", sign, "0", purged + " IS NOT NULL");
}

std::string seenRow(const std::string& row, const std::string& sign) {
  return add("seen", row + ".camera", sign, "0", "1");
}

std::string trigger(const std::string& name, const std::string& event, const std::string& body) {
  return "CREATE TRIGGER " + name + " AFTER " + event + " BEGIN\n" + body + "END";
}

// The triggers on one table, the counts they keep, and those counts from
// the rows.
struct Group {
  std::string table;
  std::vector<std::pair<std::string, std::string>> triggers;
  std::vector<std::string> kinds;
  std::vector<std::string> recount;
};

// An update is a delete of the old row and an insert of the new one; it
// fires only for the columns counted.
Group group(const std::string& prefix, const std::string& table, const std::string& columns,
            std::string (*row)(const std::string&, const std::string&),
            std::vector<std::string> kinds, std::vector<std::string> recount) {
  const std::string in = prefix + "_in", out = prefix + "_out", change = prefix + "_change";
  return {table,
          {{in, trigger(in, "INSERT ON " + table, row("NEW", "1"))},
           {out, trigger(out, "DELETE ON " + table, row("OLD", "-1"))},
           {change, trigger(change, "UPDATE OF " + columns + " ON " + table,
                            row("OLD", "-1") + row("NEW", "1"))}},
          std::move(kinds),
          std::move(recount)};
}

const std::string insertCount = "INSERT INTO manifest_counts (kind, ident, n, bytes)\n ";

std::vector<Group> groups() {
  return {
      group("counts_files", "files", "size, verified_at", fileRow, {"files", "verified_files"},
            {insertCount + "SELECT 'files', '', COUNT(*), COALESCE(SUM(size), 0) FROM files",
             insertCount +
                 "SELECT 'verified_files', '', COUNT(*), 0 FROM files WHERE verified_at IS NOT NULL"}),
      group("counts_copies", "copies", "dest_id, path, size, verified_at", copyRow,
            {"verified_copies", "evicted", "staged"},
            {insertCount +
                 "SELECT 'verified_copies', dest_id, COUNT(*), 0 FROM copies\n"
                 " WHERE verified_at IS NOT NULL GROUP BY dest_id",
             insertCount +
                 "SELECT 'evicted', '', COUNT(*), 0 FROM copies\n"
                 " WHERE dest_id = 'archive' AND path LIKE 'evicted:%'",
             insertCount +
                 "SELECT 'staged', '', COUNT(*), COALESCE(SUM(size), 0) FROM copies\n"
                 " WHERE dest_id = 'archive' AND path NOT LIKE 'evicted:%'\n"
                 " AND path NOT LIKE 'deleted:%'"}),
      group("counts_marks", "library_marks", "hidden_at, deleted_at, purged_at", markRow,
            {"hidden", "deleted", "removed"},
            {insertCount +
                 "SELECT 'hidden', '', COUNT(*), 0 FROM library_marks\n"
                 " WHERE hidden_at IS NOT NULL AND deleted_at IS NULL",
             insertCount +
                 "SELECT 'deleted', '', COUNT(*), 0 FROM library_marks\n"
                 " WHERE deleted_at IS NOT NULL AND purged_at IS NULL",
             insertCount + "SELECT 'removed', '', COUNT(*), 0 FROM library_marks WHERE purged_at IS NOT NULL"}),
      group("counts_seen", "camera_files", "camera", seenRow, {"seen"},
            {insertCount + "SELECT 'seen', camera, COUNT(*), 0 FROM camera_files GROUP BY camera"}),
  };
}

// 'a', 'b', ... for an IN list of the schema's own names.
std::string quotedList(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "'" : ", '") + name + "'";
  return out;
}

std::vector<std::string> triggerNames(const Group& g) {
  std::vector<std::string> names;
  for (const auto& [name, sql] : g.triggers) names.push_back(name);
  return names;
}

// How many of the group's triggers the file has, as a scalar subquery.
std::string presentTriggers(const Group& g) {
  return "(SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (" +
         quotedList(triggerNames(g)) + "))";
}

bool tableExists(sqlite3* db, const std::string& table) {
  return !ManifestConnection::queryRows(
              db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {table})
              .empty();
}

bool complete(sqlite3* db, const Group& g) {
  const auto rows = ManifestConnection::queryRows(db, "SELECT " + presentTriggers(g));
  return !rows.empty() && !rows[0].empty() &&
         integerOf(rows[0][0]) == static_cast<int64_t>(g.triggers.size());
}

Status<ManifestError> rebuild(sqlite3* db, const Group& g) {
  using ManifestConnection::exec;
  for (const auto& [name, sql] : g.triggers) {
    if (auto done = exec(db, "DROP TRIGGER IF EXISTS " + name); !done) return done;
    if (auto done = exec(db, sql); !done) return done;
  }
  auto done = exec(db, "DELETE FROM manifest_counts WHERE kind IN (" + quotedList(g.kinds) + ")");
  if (!done) return done;
  for (const auto& sql : g.recount) {
    if (auto counted = exec(db, sql); !counted) return counted;
  }
  return Done{};
}

}  // namespace

Status<ManifestError> ensure(sqlite3* db) {
  // Without the table every count is gone, whatever triggers are left.
  const bool kept = tableExists(db, "manifest_counts");
  if (auto done = ManifestConnection::exec(db, countsTable); !done) return done;
  for (const auto& g : groups()) {
    if (!tableExists(db, g.table) || (kept && complete(db, g))) continue;
    if (auto done = rebuild(db, g); !done) return done;
  }
  return Done{};
}

std::optional<Kept> read(const Manifest& manifest, const std::string& kind,
                         const std::string& ident) {
  for (const auto& g : groups()) {
    bool mine = false;
    for (const auto& k : g.kinds) mine = mine || k == kind;
    if (!mine) continue;
    // One statement: the triggers' presence and the count read together. It
    // fails to prepare, and gives no row, without the table.
    const auto rows = ManifestSql::rows(
        manifest,
        "SELECT " + presentTriggers(g) +
            ",\n (SELECT n FROM manifest_counts WHERE kind = ? AND ident = ?),\n"
            " (SELECT bytes FROM manifest_counts WHERE kind = ? AND ident = ?)",
        {kind, ident, kind, ident});
    if (rows.empty() || rows[0].size() < 3 ||
        integerOf(rows[0][0]) != static_cast<int64_t>(g.triggers.size())) {
      return std::nullopt;
    }
    return Kept{integerOf(rows[0][1]).value_or(0), integerOf(rows[0][2]).value_or(0)};
  }
  return std::nullopt;
}

}  // namespace qf::ManifestCounts
