// The kept counts of the manifest's rows: their table, the triggers that keep
// them and their first count from the rows.
#include "engine/core/manifest_counts.h"

#include <functional>
#include <utility>
#include <vector>

#include "engine/core/manifest_connection.h"
#include "engine/core/manifest_schema.h"
#include "engine/core/manifest_sql.h"

namespace qf::ManifestCounts {
namespace {

using ManifestConnection::integerOf;
using ManifestSchema::afterTrigger;

const char* const countsTable =
    "CREATE TABLE IF NOT EXISTS manifest_counts (\n"
    "    kind  TEXT NOT NULL,\n"
    "    ident TEXT NOT NULL,\n"
    "    n     INTEGER NOT NULL,\n"
    "    bytes INTEGER NOT NULL,\n"
    "    PRIMARY KEY (kind, ident)\n"
    ") WITHOUT ROWID";

// One count: its kind, what tells the rows apart (`ident`, a column or
// "''"), the bytes each row adds (a column, "0" for none; NULL adds
// nothing) and the rows it counts. Each text is SQL over a row named by the
// argument: NEW or OLD in a trigger, the table itself in the recount. The
// conditions are those of the queries the counts replace, LIKE included.
struct Count {
  std::string kind;
  std::function<std::string(const std::string&)> ident, bytes, when;
};

std::function<std::string(const std::string&)> column(const std::string& name) {
  return [name](const std::string& row) { return row + "." + name; };
}
std::function<std::string(const std::string&)> constant(const std::string& value) {
  return [value](const std::string&) { return value; };
}

// One row's part in a change: the row (OLD, NEW, or an alias that `from`
// names), whether it adds ("1") or takes away ("-1"), and where it is read
// from ("": the trigger's own row; else "FROM ... WHERE ...").
struct Part {
  std::string row;
  std::string sign;
  std::string from;
};

// Adds each row's part to (sign "1") or takes it from ("-1") each count, as
// one statement: a trigger's statements are compiled with every statement
// that fires it, and one costs less to compile than several.
std::string change(const std::vector<Count>& counts, const std::vector<Part>& rowsAndSigns) {
  std::string parts;
  for (const auto& [row, sign, from] : rowsAndSigns) {
    for (const auto& c : counts) {
      parts += std::string(parts.empty() ? "" : "\n UNION ALL ") + "SELECT '" + c.kind + "', " +
               c.ident(row) + ", " + sign + ", " + sign + " * COALESCE(" + c.bytes(row) + ", 0) " +
               (from.empty() ? "WHERE " : from + " AND ") + c.when(row);
    }
  }
  return "INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (\n " + parts +
         ")\n WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;\n";
}

std::string recount(const Count& c, const std::string& table) {
  const std::string ident = c.ident(table);
  return "INSERT INTO manifest_counts (kind, ident, n, bytes)\n SELECT '" + c.kind + "', " + ident +
         ", COUNT(*), COALESCE(SUM(" + c.bytes(table) + "), 0) FROM " + table + " WHERE " +
         c.when(table) + (ident == "''" ? "" : " GROUP BY " + ident);
}

// The triggers on one table, the counts they keep, and those counts from
// the rows.
struct Group {
  std::string table;
  ManifestSchema::Triggers triggers;
  std::vector<std::string> kinds;
  std::vector<std::string> recount;
};

// An update is a delete of the old row and an insert of the new one; it
// fires only for the columns counted. An insert that replaced a row without
// its delete triggers counts that row out (ManifestSchema::stashedRow).
Group group(const std::string& prefix, const std::string& table, const std::string& columns,
            const std::vector<Count>& counts) {
  const std::string in = prefix + "_in", out = prefix + "_out", changed = prefix + "_change";
  Group g{table,
          {afterTrigger(in, "INSERT ON " + table, change(counts, {{"NEW", "1", ""}})),
           afterTrigger(out, "DELETE ON " + table, change(counts, {{"OLD", "-1", ""}})),
           afterTrigger(changed, "UPDATE OF " + columns + " ON " + table,
                        change(counts, {{"OLD", "-1", ""}, {"NEW", "1", ""}})),
           afterTrigger(prefix + "_replaced", "INSERT ON " + table + " WHEN " + ManifestSchema::stashed(table),
                        change(counts, {{"s", "-1", ManifestSchema::stashedRow(table, "s")}}))},
          {},
          {}};
  for (auto& trigger : ManifestSchema::stashTriggers(table)) g.triggers.push_back(std::move(trigger));
  for (const auto& c : counts) {
    g.kinds.push_back(c.kind);
    g.recount.push_back(recount(c, table));
  }
  return g;
}

// An archive copy whose path passes every test.
std::function<std::string(const std::string&)> archiveCopy(std::vector<std::string> pathTests) {
  return [pathTests](const std::string& row) {
    std::string out = row + ".dest_id = 'archive'";
    // A NULL path is the file's own, never a marked one.
    for (const auto& test : pathTests) out += " AND COALESCE(" + row + ".path, '') " + test;
    return out;
  };
}

std::vector<Group> groups() {
  const auto none = constant("''"), noBytes = constant("0"), every = constant("1");
  const auto set = [](const std::string& name) {
    return [name](const std::string& row) { return row + "." + name + " IS NOT NULL"; };
  };
  const auto setNot = [](const std::string& name, const std::string& other) {
    return [name, other](const std::string& row) {
      return row + "." + name + " IS NOT NULL AND " + row + "." + other + " IS NULL";
    };
  };
  return {
      group("counts_files", "files", "size, verified_at",
            {{"files", none, column("size"), every},
             {"verified_files", none, noBytes, set("verified_at")}}),
      group("counts_copies", "copies", "dest_id, path, size, verified_at",
            {{"verified_copies", column("dest_id"), noBytes, set("verified_at")},
             {"evicted", none, noBytes, archiveCopy({"LIKE 'evicted:%'"})},
             {"staged", none, column("size"),
              archiveCopy({"NOT LIKE 'evicted:%'", "NOT LIKE 'deleted:%'"})}}),
      group("counts_marks", "library_marks", "hidden_at, deleted_at, purged_at",
            {{"hidden", none, noBytes, setNot("hidden_at", "deleted_at")},
             {"deleted", none, noBytes, setNot("deleted_at", "purged_at")},
             {"removed", none, noBytes, set("purged_at")}}),
      group("counts_seen", "camera_files", "camera", {{"seen", column("camera"), noBytes, every}}),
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

// The group's triggers made again and its counts counted again.
Status<ManifestError> rebuild(sqlite3* db, const Group& g) {
  std::vector<std::string> recount = {"DELETE FROM manifest_counts WHERE kind IN (" +
                                      quotedList(g.kinds) + ")"};
  recount.insert(recount.end(), g.recount.begin(), g.recount.end());
  return ManifestSchema::remakeCounted(db, g.triggers, recount);
}

}  // namespace

Status<ManifestError> ensure(sqlite3* db) {
  // Without the table every count is gone, whatever triggers are left.
  const bool kept = tableExists(db, "manifest_counts");
  if (auto done = ManifestConnection::exec(db, countsTable); !done) return done;
  for (const auto& g : groups()) {
    if (!tableExists(db, g.table)) continue;
    if (auto done = ManifestSchema::ensureStash(db, g.table); !done) return done;
    if (kept && ManifestSchema::triggersPresent(db, g.triggers)) continue;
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
