// The census groups and the triggers that keep them (see manifest_census.h).
#include <string>
#include <utility>
#include <vector>

#include "engine/core/manifest_census.h"
#include "engine/core/manifest_connection.h"
#include "engine/core/manifest_schema.h"

namespace qf::ManifestSchema {
namespace {

const char* const groupColumns = "ext, flags, verified, since, frontier";

const char* const classesTable =
    "CREATE TABLE IF NOT EXISTS census_classes (\n"
    "    ext      TEXT NOT NULL,\n"
    "    flags    INTEGER NOT NULL,\n"
    "    verified TEXT NOT NULL,\n"
    "    since    INTEGER NOT NULL,\n"
    "    frontier INTEGER NOT NULL,\n"
    "    n        INTEGER NOT NULL,\n"
    "    PRIMARY KEY (ext, flags, verified, since, frontier)\n"
    ") WITHOUT ROWID";

// The stored value of meta key `key` as text (NULL without one).
std::string metaText(const std::string& key) {
  return "(SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = '" + key + "')";
}

// How many of the stored start times the import time of files row `row`
// is at or after (see ManifestCensus::thresholdsQuery); 0 without one. Two
// counts, each along the key's index: a compound subquery correlated with
// the row cost milliseconds a copy.
std::string sinceOf(const std::string& row) {
  const std::string at = "CAST(t.value AS TEXT) <= CAST(" + row + ".imported_at AS TEXT)";
  return std::string("((SELECT count(*) FROM meta t WHERE t.key = '") + ManifestCensus::cloudStartKey + "' AND " +
         at + ") + (SELECT count(*) FROM meta t WHERE t.key >= '" + ManifestCensus::remoteStartPrefix +
         "' AND t.key < '" + ManifestCensus::pastRemoteStartPrefix + "' AND " + at + "))";
}

// Where the day folder of files row `row` stands against the stored
// frontier day: none, not after it (or no frontier), after it.
std::string frontierOf(const std::string& row) {
  const std::string day = "COALESCE(" + row + ".day_folder, '')";
  return "CASE WHEN " + day + " = '' THEN " + std::to_string(ManifestCensus::noDay) + " WHEN " + day + " > " +
         metaText(ManifestCensus::frontierKey) + " THEN " + std::to_string(ManifestCensus::afterFrontier) +
         " ELSE " + std::to_string(ManifestCensus::notAfterFrontier) + " END";
}

// The packed ids ("7:archive6:drive1", "" when none) of the rows `rows`
// yields (one column, a destination id), in ascending order of id.
std::string packed(const std::string& rows) {
  return "COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (" + rows +
         " ORDER BY 1)), '')";
}

// The ids of the verified copies of `key` as "copies" holds them now, the
// rows matching `except` left out. A key's copies are adjacent in the table:
// a short range read.
std::string verifiedRows(const std::string& key, const std::string& except = "") {
  return "SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = " + key + " AND c.verified_at IS NOT NULL" +
         (except.empty() ? "" : " AND NOT (" + except + ")");
}

std::string verifiedOf(const std::string& row) { return packed(verifiedRows(row + ".quick_key")); }

// The verified ids of `key` before the change of a copies row, from those of
// now: without the row NEW and with the row OLD when verified (each when the
// trigger has it). A REPLACE fires the delete triggers of the row it takes
// out (recursive triggers, as ManifestConnection::open sets them), so each
// trigger sees one row change.
std::string verifiedBefore(const std::string& key, bool hasOld, bool hasNew) {
  std::string rows = verifiedRows(key, hasNew ? "c.quick_key = NEW.quick_key AND c.dest_id = NEW.dest_id" : "");
  if (hasOld) rows += " UNION SELECT OLD.dest_id WHERE OLD.quick_key = " + key + " AND OLD.verified_at IS NOT NULL";
  return packed(rows);
}

// The class of files row `row` whose verified ids are `verified`: its stored
// extension ("" until stamped), the flags, the ids, where its import time
// stands among the stored start times and its day folder against the
// frontier.
std::string groupOf(const std::string& row, const std::string& verified) {
  const std::string listable = row + ".quick_key IS NOT NULL AND " + row + ".sha256 IS NOT NULL AND typeof(" +
                               row + ".size) = 'integer'";
  return "COALESCE(" + row + ".ext, ''), (CASE WHEN " + row + ".dest_path IS NOT NULL THEN " +
         std::to_string(ManifestCensus::hasDest) + " ELSE 0 END | CASE WHEN " + listable + " THEN " +
         std::to_string(ManifestCensus::listable) + " ELSE 0 END | CASE WHEN " + row +
         ".imported_at IS NOT NULL THEN " + std::to_string(ManifestCensus::hasImport) + " ELSE 0 END), " + verified +
         ", " + sinceOf(row) + ", " + frontierOf(row);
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
  return "INSERT INTO census_classes (" + std::string(groupColumns) + ", n) SELECT " + group + ", 1 " +
         from + " ON CONFLICT (" + groupColumns + ") DO UPDATE SET n = n + 1;\n";
}
// A count out may come before the count in of its group (a nested trigger,
// as "files_restamp", fires in its own order), so it makes the row too.
std::string countOut(const std::string& group, const std::string& from) {
  return "INSERT INTO census_classes (" + std::string(groupColumns) + ", n) SELECT " + group + ", -1 " +
         from + " ON CONFLICT (" + groupColumns + ") DO UPDATE SET n = n - 1;\n";
}

// The files row of key `key` (at most one: the key is the primary key).
std::string fileOfKey(const std::string& key, const std::string& condition) {
  return "FROM files f WHERE f.quick_key = " + key + " AND " + condition;
}

std::string recountClasses() {
  return "INSERT INTO census_classes (" + std::string(groupColumns) + ", n)\n SELECT " +
         groupOf("f", verifiedOf("f")) + ", count(*)\n FROM files f\n WHERE " +
         counted("f") + "\n GROUP BY 1, 2, 3, 4, 5";
}

// Whether meta row `row` holds a value the classes compare with: a start
// time or the frontier day.
std::string comparedWith(const std::string& row) {
  return "(" + row + ".key = '" + ManifestCensus::cloudStartKey + "' OR " + row + ".key = '" +
         ManifestCensus::frontierKey + "' OR " + row + ".key >= '" + ManifestCensus::remoteStartPrefix + "' AND " +
         row + ".key < '" + ManifestCensus::pastRemoteStartPrefix + "')";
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
  // The files of `key` moved from the verified ids they had before the
  // change of a copies row to those they have now.
  auto move = [](const std::string& key, bool hasOld, bool hasNew, const std::string& also = "") {
    const std::string files = fileOfKey(key, counted("f") + also);
    return countOut(groupOf("f", verifiedBefore(key, hasOld, hasNew)), files) +
           countIn(groupOf("f", packed(verifiedRows(key))), files);
  };
  // A key's marks row with deleted_at set takes its file out of the counts.
  auto trashed = [](const std::string& row) {
    return fileOfKey(row + ".quick_key", named("f") + " AND " + row + ".deleted_at IS NOT NULL");
  };
  // What an insert that replaced a row without its delete triggers took out
  // (stashedRow, kept as s): that row's file, marks or verified copy counted
  // out. For a copy, the key's files move from the ids they had with it to
  // those they would have without it, which the copy's own insert trigger
  // takes as its starting point.
  const std::string stashedFile = stashedRow("files", "s") + " AND " + counted("s");
  const std::string stashedCopy = stashedRow("copies", "s") + " AND s.verified_at IS NOT NULL";
  const std::string withoutNew = verifiedRows("NEW.quick_key", "c.quick_key = NEW.quick_key AND c.dest_id = NEW.dest_id");
  const std::string stashedMarks = "FROM " + stashTable("library_marks") +
                                   " s JOIN files f ON f.quick_key = s.quick_key WHERE s.quick_key = NEW.quick_key AND " +
                                   named("f") + " AND s.deleted_at IS NOT NULL";
  const std::string again = "DELETE FROM census_classes;\n" + recountClasses() + ";\n";
  // A copies row changes the verified ids of a key only when it is or was a
  // verified copy: the other changes count nothing.
  return {
      {"census_file_replaced", "INSERT ON files WHEN " + stashed("files"),
       countOut(groupOf("s", verifiedOf("s")), stashedFile)},
      {"census_copy_replaced", "INSERT ON copies WHEN EXISTS (SELECT 1 " + stashedCopy + ")",
       countOut(groupOf("f", packed(withoutNew + " UNION SELECT s.dest_id " + stashedCopy)),
                fileOfKey("NEW.quick_key", counted("f"))) +
           countIn(groupOf("f", packed(withoutNew)), fileOfKey("NEW.quick_key", counted("f")))},
      {"census_marks_replaced", "INSERT ON library_marks WHEN " + stashed("library_marks"),
       countIn(fileNow, stashedMarks)},
      {"census_file_in", "INSERT ON files", newFile},
      {"census_file_out", "DELETE ON files", oldFile},
      {"census_file_change",
       "UPDATE OF quick_key, sha256, size, src_name, ext, dest_path, day_folder, imported_at ON files",
       oldFile + newFile},
      {"census_copy_in", "INSERT ON copies WHEN NEW.verified_at IS NOT NULL", move("NEW.quick_key", false, true)},
      {"census_copy_out", "DELETE ON copies WHEN OLD.verified_at IS NOT NULL", move("OLD.quick_key", true, false)},
      {"census_copy_change",
       "UPDATE OF quick_key, dest_id, verified_at ON copies WHEN (OLD.verified_at IS NULL) <> "
       "(NEW.verified_at IS NULL) OR (OLD.quick_key IS NOT NEW.quick_key OR OLD.dest_id IS NOT NEW.dest_id)"
       " AND NEW.verified_at IS NOT NULL",
       move("OLD.quick_key", true, true) + move("NEW.quick_key", true, true, " AND NEW.quick_key IS NOT OLD.quick_key")},
      {"census_marks_in", "INSERT ON library_marks", countOut(fileNow, trashed("NEW"))},
      {"census_marks_out", "DELETE ON library_marks", countIn(fileNow, trashed("OLD"))},
      {"census_marks_change", "UPDATE OF quick_key, deleted_at ON library_marks",
       countIn(fileNow, trashed("OLD")) + countOut(fileNow, trashed("NEW"))},
      // A start time or the frontier moves files between classes: rare (a
      // destination added, the cloud's frontier found), so all are counted
      // again, whatever statement changed it.
      {"census_meta_in", "INSERT ON meta WHEN " + comparedWith("NEW"), again},
      {"census_meta_out", "DELETE ON meta WHEN " + comparedWith("OLD"), again},
      {"census_meta_change",
       "UPDATE OF key, value ON meta WHEN (" + comparedWith("OLD") + " OR " + comparedWith("NEW") +
           ") AND (OLD.key IS NOT NEW.key OR OLD.value IS NOT NEW.value)",
       again},
  };
}

// The tables whose rows the census counts.
const char* const countedTables[] = {"files", "copies", "library_marks"};

// The triggers of the day-grained groups of earlier versions, by name.
Triggers earlierTriggers() {
  Triggers earlier;
  for (const auto& t : triggers()) {
    if (!t.name.ends_with("_replaced") && !t.name.starts_with("census_meta_")) {
      earlier.push_back(afterTrigger(t.name, t.event, t.body));
    }
  }
  return earlier;
}

Triggers keptBy() {
  Triggers out;
  for (const auto& t : triggers()) out.push_back(afterTrigger(t.name, t.event, t.body));
  for (const char* table : countedTables) {
    for (auto& trigger : stashTriggers(table)) out.push_back(std::move(trigger));
  }
  return out;
}

}  // namespace

namespace {

bool tableThere(sqlite3* db, const std::string& name) {
  const auto tables = ManifestConnection::queryRows(
      db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {name});
  return !tables.empty() && !tables[0].empty() && ManifestConnection::integerOf(tables[0][0]) == 1;
}

}  // namespace

bool censusKept(sqlite3* db) {
  return tableThere(db, "census_classes") && triggersPresent(db, keptBy()) && !unstampedFiles(db);
}

bool olderCensusReadable(sqlite3* db) {
  // Records of an earlier version were kept by the triggers of their time,
  // by capture and import day: those that count out a row replaced without
  // its delete triggers (and the stash behind them) came later, and their
  // absence costs no count.
  return olderRecords(db) && tableThere(db, "census_groups") && triggersNamed(db, earlierTriggers()) &&
         !unstampedFiles(db);
}

Status<ManifestError> ensureCensus(sqlite3* db) {
  using ManifestConnection::exec;
  if (auto done = exec(db, classesTable); !done) return done;
  for (const char* table : countedTables) {
    if (auto done = ensureStash(db, table); !done) return done;
  }
  // An older file kept each key's verified ids in a table of their own,
  // which the counts now read from "copies" itself.
  // Earlier versions counted by capture and import day, which cost a
  // reading of the groups as many days as the library held.
  for (const char* sql : {"DROP TABLE IF EXISTS census_verified", "DROP TABLE IF EXISTS census_groups"}) {
    if (auto done = exec(db, sql); !done) return done;
  }
  // The counts are right only while every trigger has been there since they
  // were counted: a file without all of them (an older engine's, or one
  // written by other tools) gets them and its counts built again, in the
  // transaction of the open.
  if (censusKept(db)) return Done{};
  const Triggers all = keptBy();
  // Counted without the triggers, which are made last so that the counting
  // itself fires none of them.
  for (const auto& [name, sql] : all) {
    if (auto done = exec(db, "DROP TRIGGER IF EXISTS " + name); !done) return done;
  }
  for (const std::string& sql : {std::string("DELETE FROM census_classes"), recountClasses()}) {
    if (auto done = exec(db, sql); !done) return done;
  }
  for (const auto& [name, sql] : all) {
    if (auto done = exec(db, sql); !done) return done;
  }
  return Done{};
}

}  // namespace qf::ManifestSchema
