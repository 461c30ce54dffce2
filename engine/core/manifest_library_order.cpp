// The library's order kept by the manifest itself: an index in the order the
// browser lists photos (day descending, then name, then row id, which the
// index holds anyway) and the number of listed photos of each day in each
// view, kept by triggers in the same transaction as the rows they count, so
// that they cannot drift from them.
// A photo's day is read from its stored day folder and import time (see
// ManifestSchema::libraryDay).
#include <string>

#include "engine/core/manifest_connection.h"
#include "engine/core/manifest_schema.h"

namespace qf::ManifestSchema {

std::string libraryViewBits(const std::string& hidden, const std::string& deleted, const std::string& purged) {
  return "(CASE WHEN " + hidden + " IS NULL AND " + deleted + " IS NULL THEN 1 ELSE 0 END" +
         " | CASE WHEN " + hidden + " IS NOT NULL AND " + deleted + " IS NULL THEN 2 ELSE 0 END" +
         " | CASE WHEN " + deleted + " IS NOT NULL AND " + purged + " IS NULL THEN 4 ELSE 0 END" +
         " | CASE WHEN " + purged + " IS NOT NULL THEN 8 ELSE 0 END)";
}

namespace {

// The views of the photo with key `key`: those of its marks, or "photos"
// alone without a row.
std::string viewBitsOfKey(const std::string& key) {
  return "COALESCE((SELECT " + libraryViewBits("m.hidden_at", "m.deleted_at", "m.purged_at") +
         " FROM library_marks m WHERE m.quick_key = " + key + "), 1)";
}

std::string dayOf(const std::string& row) { return libraryDay(row); }

// One more (or one fewer) photo of `day` in `views`, for the rows that
// `from` (a FROM ... WHERE ... text, or a WHERE alone) yields.
std::string countIn(const std::string& day, const std::string& views, const std::string& from) {
  return "INSERT INTO library_day_counts (day, views, n) SELECT " + day + ", " + views + ", 1 " +
         from + " ON CONFLICT (day, views) DO UPDATE SET n = n + 1;\n";
}
// A count out may come before the count in of its day (a nested trigger, as
// "files_restamp", fires in its own order), so it makes the row too.
std::string countOut(const std::string& day, const std::string& views, const std::string& from) {
  return "INSERT INTO library_day_counts (day, views, n) SELECT " + day + ", " + views + ", -1 " +
         from + " ON CONFLICT (day, views) DO UPDATE SET n = n - 1;\n";
}

// A listed photo has a key and an archive path.
std::string listed(const std::string& row) {
  return "WHERE " + row + ".quick_key IS NOT NULL AND " + row + ".dest_path IS NOT NULL";
}

// The file of a marks row, as a FROM text.
std::string fileOf(const std::string& row) {
  return "FROM files f WHERE f.quick_key = " + row + ".quick_key AND f.dest_path IS NOT NULL";
}

Triggers triggers() {
  const std::string f = dayOf("f");
  const std::string newBits = libraryViewBits("NEW.hidden_at", "NEW.deleted_at", "NEW.purged_at");
  const std::string oldBits = libraryViewBits("OLD.hidden_at", "OLD.deleted_at", "OLD.purged_at");
  // What an insert that replaced a row without its delete triggers took out
  // (stashedRow, kept as s) is counted out as its delete would have.
  const std::string keptFile = stashedRow("files", "s") + " AND s.quick_key IS NOT NULL AND s.dest_path IS NOT NULL";
  const std::string keptMarks = "FROM " + stashTable("library_marks") +
                                " s JOIN files f ON f.quick_key = s.quick_key WHERE s.quick_key = NEW.quick_key"
                                " AND f.dest_path IS NOT NULL";
  Triggers out = {
      afterTrigger("library_days_file_replaced", "INSERT ON files WHEN " + stashed("files"),
          countOut(dayOf("s"), viewBitsOfKey("s.quick_key"), keptFile)),
      afterTrigger("library_days_marks_replaced", "INSERT ON library_marks WHEN " + stashed("library_marks"),
          countOut(f, libraryViewBits("s.hidden_at", "s.deleted_at", "s.purged_at"), keptMarks) + countIn(f, "1", keptMarks)),
      afterTrigger("library_days_file_in", "INSERT ON files",
          countIn(dayOf("NEW"), viewBitsOfKey("NEW.quick_key"), listed("NEW"))),
      afterTrigger("library_days_file_out", "DELETE ON files",
          countOut(dayOf("OLD"), viewBitsOfKey("OLD.quick_key"), listed("OLD"))),
      afterTrigger("library_days_file_change", "UPDATE OF quick_key, dest_path, day_folder, imported_at ON files",
          countOut(dayOf("OLD"), viewBitsOfKey("OLD.quick_key"), listed("OLD")) +
              countIn(dayOf("NEW"), viewBitsOfKey("NEW.quick_key"), listed("NEW"))),
      afterTrigger("library_days_marks_in", "INSERT ON library_marks",
          countOut(f, "1", fileOf("NEW")) + countIn(f, newBits, fileOf("NEW"))),
      afterTrigger("library_days_marks_out", "DELETE ON library_marks",
          countOut(f, oldBits, fileOf("OLD")) + countIn(f, "1", fileOf("OLD"))),
      afterTrigger("library_days_marks_change",
          "UPDATE OF quick_key, hidden_at, deleted_at, purged_at ON library_marks",
          // As a delete and an insert: a row moved to another key leaves
          // its old file with no marks and its new one without "no marks".
          countOut(f, oldBits, fileOf("OLD")) + countIn(f, "1", fileOf("OLD")) +
              countOut(f, "1", fileOf("NEW")) + countIn(f, newBits, fileOf("NEW"))),
  };
  for (const char* table : {"files", "library_marks"}) {
    for (auto& trigger : stashTriggers(table)) out.push_back(std::move(trigger));
  }
  return out;
}

const char* const dayCountsTable =
    "CREATE TABLE IF NOT EXISTS library_day_counts (\n"
    "    day   TEXT NOT NULL,\n"
    "    views INTEGER NOT NULL,\n"
    "    n     INTEGER NOT NULL,\n"
    "    PRIMARY KEY (day, views)\n"
    ") WITHOUT ROWID";

// The order index as SQLite stores it. Older files ended it with the key,
// which took as many bytes as the rest of the index.
std::string orderIndex() {
  return "CREATE INDEX files_library_order ON files(" + libraryDay("") + " DESC, src_name) WHERE dest_path IS NOT NULL";
}

// The order index made again when the file holds another one.
Status<ManifestError> ensureOrderIndex(sqlite3* db) {
  const auto stored =
      ManifestConnection::queryRows(db, "SELECT sql FROM sqlite_master WHERE name = 'files_library_order'");
  if (!stored.empty() && !stored[0].empty() && stored[0][0] == orderIndex()) return Done{};
  if (auto done = ManifestConnection::exec(db, "DROP INDEX IF EXISTS files_library_order"); !done) return done;
  return ManifestConnection::exec(db, orderIndex());
}

std::string recount() {
  return "INSERT INTO library_day_counts (day, views, n)\n SELECT " + dayOf("f") +
         ", CASE WHEN m.quick_key IS NULL THEN 1 ELSE " +
         libraryViewBits("m.hidden_at", "m.deleted_at", "m.purged_at") +
         " END, count(*)\n FROM files f LEFT JOIN library_marks m ON m.quick_key = f.quick_key\n " +
         listed("f") + "\n GROUP BY 1, 2";
}

}  // namespace

Status<ManifestError> ensureLibraryOrder(sqlite3* db) {
  if (auto done = ensureOrderIndex(db); !done) return done;
  if (auto done = ManifestConnection::exec(db, dayCountsTable); !done) return done;
  for (const char* table : {"files", "library_marks"}) {
    if (auto done = ensureStash(db, table); !done) return done;
  }
  return keepCounted(db, triggers(), {"DELETE FROM library_day_counts", recount()});
}

}  // namespace qf::ManifestSchema
