// The library's marked photos (hidden, recently deleted, removed) kept in list
// order by triggers, in the same transaction as the rows they follow: a page
// of such a view reads a range of this table's key instead of walking the
// order index past every photo that is not in it (a hidden photo in two
// hundred costs a walk of a hundred thousand rows for a page of five hundred).
//
// Each trigger makes the rows of the keys it touched again from "files" and
// "library_marks" as they now stand, rather than adding or taking out what
// the change says: the result is the same whatever order nested triggers run
// in (as "files_restamp", which clears a row's day folder), and a REPLACE
// that took out a row without its delete triggers (the stock shell's) is
// followed too, since the insert's trigger makes its key's rows again.
#include <string>

#include "engine/core/manifest_connection.h"
#include "engine/core/manifest_schema.h"

namespace qf::ManifestSchema {
namespace {

const char* const markedTable =
    "CREATE TABLE IF NOT EXISTS library_marked_order (\n"
    "    view      INTEGER NOT NULL,\n"
    "    day       TEXT NOT NULL,\n"
    "    name      TEXT NOT NULL,\n"
    "    quick_key TEXT NOT NULL,\n"
    "    PRIMARY KEY (view, day DESC, name, quick_key)\n"
    ") WITHOUT ROWID";
// The rows of one key, found when its file or marks change.
const char* const markedKeyIndex =
    "CREATE INDEX IF NOT EXISTS library_marked_order_key ON library_marked_order(quick_key)";

// The rows of the listed, marked photos that `where` (a condition on f and m)
// selects: one per marked view the photo is in.
std::string markedRows(const std::string& where) {
  return "INSERT INTO library_marked_order (view, day, name, quick_key)\n"
         " SELECT v.bit, " + libraryDay("f") + ", f.src_name, f.quick_key\n"
         " FROM files f JOIN library_marks m ON m.quick_key = f.quick_key\n"
         " JOIN (SELECT 2 AS bit UNION ALL SELECT 4 UNION ALL SELECT 8) v ON " +
         libraryViewBits("m.hidden_at", "m.deleted_at", "m.purged_at") + " & v.bit <> 0\n"
         " WHERE f.dest_path IS NOT NULL" + where;
}

// The rows of key `key` made again from the records; with `unless`, only
// when that condition does not hold.
std::string remade(const std::string& key, const std::string& unless = "") {
  const std::string gate = unless.empty() ? "" : " AND NOT (" + unless + ")";
  return "DELETE FROM library_marked_order WHERE quick_key = " + key + gate + ";\n" +
         markedRows(" AND f.quick_key = " + key + gate) + ";\n";
}

Triggers triggers() {
  // A change that keeps the key makes its rows once.
  const std::string sameKey = "OLD.quick_key IS NEW.quick_key";
  return {
      afterTrigger("library_marked_file_in", "INSERT ON files", remade("NEW.quick_key")),
      afterTrigger("library_marked_file_out", "DELETE ON files", remade("OLD.quick_key")),
      afterTrigger("library_marked_file_change",
                   "UPDATE OF quick_key, src_name, dest_path, day_folder, imported_at ON files",
                   remade("OLD.quick_key", sameKey) + remade("NEW.quick_key")),
      afterTrigger("library_marked_marks_in", "INSERT ON library_marks", remade("NEW.quick_key")),
      afterTrigger("library_marked_marks_out", "DELETE ON library_marks", remade("OLD.quick_key")),
      afterTrigger("library_marked_marks_change",
                   "UPDATE OF quick_key, hidden_at, deleted_at, purged_at ON library_marks",
                   remade("OLD.quick_key", sameKey) + remade("NEW.quick_key")),
  };
}

}  // namespace

Status<ManifestError> ensureLibraryMarked(sqlite3* db) {
  for (const char* sql : {markedTable, markedKeyIndex}) {
    if (auto done = ManifestConnection::exec(db, sql); !done) return done;
  }
  return keepCounted(db, triggers(), {"DELETE FROM library_marked_order", markedRows("")});
}

}  // namespace qf::ManifestSchema
