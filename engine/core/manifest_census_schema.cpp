// The census groups and the triggers that keep them (see manifest_census.h).
#include <string>
#include <utility>
#include <vector>

#include "engine/core/manifest_census.h"
#include "engine/core/manifest_connection.h"
#include "engine/core/manifest_schema.h"

namespace qf::ManifestSchema {
namespace {

const char* const groupColumns = "ext, import_key, capture_day, flags, verified";

const char* const groupsTable =
    "CREATE TABLE IF NOT EXISTS census_groups (\n"
    "    ext         TEXT NOT NULL,\n"
    "    import_key  TEXT NOT NULL,\n"
    "    capture_day TEXT NOT NULL,\n"
    "    flags       INTEGER NOT NULL,\n"
    "    verified    TEXT NOT NULL,\n"
    "    n           INTEGER NOT NULL,\n"
    "    PRIMARY KEY (ext, import_key, capture_day, flags, verified)\n"
    ") WITHOUT ROWID";
const char* const verifiedTable =
    "CREATE TABLE IF NOT EXISTS census_verified (\n"
    "    quick_key TEXT NOT NULL PRIMARY KEY,\n"
    "    ids       TEXT NOT NULL\n"
    ") WITHOUT ROWID";

// The packed ids of the verified copies, from rows `c` ordered by id.
const char* const packedIds =
    "group_concat(length(CAST(c.dest_id AS BLOB)) || ':' || c.dest_id, '')";

// The group of files row `row` whose verified ids are `verified`: its stored
// extension and day folder ("" until stamped), the import key (the first
// importKeyLength characters of its import time) and the flags.
std::string groupOf(const std::string& row, const std::string& verified) {
  const std::string listable = row + ".quick_key IS NOT NULL AND " + row + ".sha256 IS NOT NULL AND typeof(" +
                               row + ".size) = 'integer'";
  return "COALESCE(" + row + ".ext, ''), COALESCE(substr(" + row + ".imported_at, 1, " +
         std::to_string(ManifestCensus::importKeyLength) + "), ''), COALESCE(" + row + ".day_folder, ''), (CASE WHEN " +
         row + ".dest_path IS NOT NULL THEN " + std::to_string(ManifestCensus::hasDest) + " ELSE 0 END | CASE WHEN " +
         listable + " THEN " + std::to_string(ManifestCensus::listable) + " ELSE 0 END | CASE WHEN " + row +
         ".imported_at IS NOT NULL THEN " + std::to_string(ManifestCensus::hasImport) + " ELSE 0 END), " + verified;
}

std::string verifiedOf(const std::string& row) {
  return "COALESCE((SELECT v.ids FROM census_verified v WHERE v.quick_key = " + row + ".quick_key), '')";
}

// Whether files row `row` is counted apart from the trash: a reader of a row
// without a name skips it.
std::string named(const std::string& row) { return row + ".src_name IS NOT NULL"; }

// Whether files row `row` is counted: named and not in the library's trash.
std::string counted(const std::string& row) {
  return named(row) + " AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = " + row +
         ".quick_key AND m.deleted_at IS NOT NULL)";
}

// One more (or one fewer) file in `group`, for each row that `from` (a FROM
// ... WHERE ... text, or a WHERE alone) yields.
std::string countIn(const std::string& group, const std::string& from) {
  return "INSERT INTO census_groups (" + std::string(groupColumns) + ", n) SELECT " + group + ", 1 " +
         from + " ON CONFLICT (" + groupColumns + ") DO UPDATE SET n = n + 1;\n";
}
// A count out may come before the count in of its group (a nested trigger,
// as "files_restamp", fires in its own order), so it makes the row too.
std::string countOut(const std::string& group, const std::string& from) {
  return "INSERT INTO census_groups (" + std::string(groupColumns) + ", n) SELECT " + group + ", -1 " +
         from + " ON CONFLICT (" + groupColumns + ") DO UPDATE SET n = n - 1;\n";
}

// The files row of key `key` (at most one: the key is the primary key).
std::string fileOfKey(const std::string& key, const std::string& condition) {
  return "FROM files f WHERE f.quick_key = " + key + " AND " + condition;
}

// The verified ids of `key` read again from its copies.
std::string refresh(const std::string& key) {
  return "DELETE FROM census_verified WHERE quick_key = " + key +
         " AND NOT EXISTS (SELECT 1 FROM copies c WHERE c.quick_key = " + key +
         " AND c.verified_at IS NOT NULL);\n"
         "INSERT INTO census_verified (quick_key, ids) SELECT " + key + ", ids FROM (SELECT " + packedIds +
         " AS ids FROM (SELECT c.dest_id FROM copies c WHERE c.quick_key = " + key +
         " AND c.verified_at IS NOT NULL ORDER BY c.dest_id) c) WHERE ids IS NOT NULL AND " + key +
         " IS NOT NULL ON CONFLICT (quick_key) DO UPDATE SET ids = excluded.ids"
         " WHERE ids IS NOT excluded.ids;\n";
}

struct Trigger {
  std::string name;
  std::string event;
  std::string body;
};

std::vector<Trigger> triggers() {
  const std::string fileNow = groupOf("f", verifiedOf("f"));
  const std::string oldFile = countOut(groupOf("OLD", verifiedOf("OLD")), "WHERE " + counted("OLD"));
  const std::string newFile = countIn(groupOf("NEW", verifiedOf("NEW")), "WHERE " + counted("NEW"));
  // The files of a key moved from one set of verified ids to another.
  auto move = [](const std::string& key, const std::string& from, const std::string& to) {
    return countOut(groupOf("f", from), fileOfKey(key, counted("f"))) +
           countIn(groupOf("f", to), fileOfKey(key, counted("f")));
  };
  // A key's marks row with deleted_at set takes its file out of the counts.
  auto trashed = [](const std::string& row) {
    return fileOfKey(row + ".quick_key", named("f") + " AND " + row + ".deleted_at IS NOT NULL");
  };
  return {
      {"census_file_in", "INSERT ON files", newFile},
      {"census_file_out", "DELETE ON files", oldFile},
      {"census_file_change",
       "UPDATE OF quick_key, sha256, size, src_name, ext, dest_path, day_folder, imported_at ON files", oldFile + newFile},
      {"census_copy_in", "INSERT ON copies", refresh("NEW.quick_key")},
      {"census_copy_out", "DELETE ON copies", refresh("OLD.quick_key")},
      {"census_copy_change", "UPDATE OF quick_key, dest_id, verified_at ON copies",
       refresh("OLD.quick_key") + refresh("NEW.quick_key")},
      {"census_verified_in", "INSERT ON census_verified", move("NEW.quick_key", "''", "NEW.ids")},
      {"census_verified_out", "DELETE ON census_verified", move("OLD.quick_key", "OLD.ids", "''")},
      {"census_verified_change", "UPDATE OF quick_key, ids ON census_verified",
       move("OLD.quick_key", "OLD.ids", "''") + move("NEW.quick_key", "''", "NEW.ids")},
      {"census_marks_in", "INSERT ON library_marks", countOut(fileNow, trashed("NEW"))},
      {"census_marks_out", "DELETE ON library_marks", countIn(fileNow, trashed("OLD"))},
      {"census_marks_change", "UPDATE OF quick_key, deleted_at ON library_marks",
       countIn(fileNow, trashed("OLD")) + countOut(fileNow, trashed("NEW"))},
  };
}

std::string recountVerified() {
  return "INSERT INTO census_verified (quick_key, ids)\n SELECT c.quick_key, " + std::string(packedIds) +
         "\n FROM (SELECT quick_key, dest_id FROM copies\n"
         "       WHERE verified_at IS NOT NULL AND quick_key IS NOT NULL ORDER BY quick_key, dest_id) c\n"
         " GROUP BY c.quick_key";
}

std::string recountGroups() {
  return "INSERT INTO census_groups (" + std::string(groupColumns) + ", n)\n SELECT " +
         groupOf("f", "COALESCE(v.ids, '')") +
         ", count(*)\n FROM files f LEFT JOIN census_verified v ON v.quick_key = f.quick_key\n WHERE " +
         counted("f") + "\n GROUP BY 1, 2, 3, 4, 5";
}

Triggers keptBy() {
  Triggers out;
  for (const auto& t : triggers()) out.push_back(afterTrigger(t.name, t.event, t.body));
  return out;
}

}  // namespace

bool censusKept(sqlite3* db) {
  const auto tables = ManifestConnection::queryRows(
      db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('census_groups', 'census_verified')");
  return !tables.empty() && !tables[0].empty() && ManifestConnection::integerOf(tables[0][0]) == 2 &&
         triggersPresent(db, keptBy()) && !unstampedFiles(db);
}

Status<ManifestError> ensureCensus(sqlite3* db) {
  using ManifestConnection::exec;
  if (auto done = exec(db, groupsTable); !done) return done;
  if (auto done = exec(db, verifiedTable); !done) return done;
  // The counts are right only while every trigger has been there since they
  // were counted: a file without all of them (an older engine's, or one
  // written by other tools) gets them and its counts built again, in the
  // transaction of the open.
  if (censusKept(db)) return Done{};
  const auto all = triggers();
  // Counted without the triggers, which are made last so that the counting
  // itself fires none of them.
  for (const auto& t : all) {
    if (auto done = exec(db, "DROP TRIGGER IF EXISTS " + t.name); !done) return done;
  }
  for (const std::string& sql : {std::string("DELETE FROM census_verified"), std::string("DELETE FROM census_groups"),
                                recountVerified(), recountGroups()}) {
    if (auto done = exec(db, sql); !done) return done;
  }
  for (const auto& [name, sql] : keptBy()) {
    if (auto done = exec(db, sql); !done) return done;
  }
  return Done{};
}

}  // namespace qf::ManifestSchema
