// The library's tag counts kept by the manifest itself: for each tag (case
// variants together) and each class of photo that carries it (listed or not,
// its views, its pick, its stars) the number of "library_tags" rows whose
// photo is in "files". Triggers on the four tables the classes come from
// keep them in the same transaction as the rows they count, so that the tag
// list and a page filtered by one tag read a few rows instead of every tag.
#include <string>

#include "engine/core/manifest_connection.h"
#include "engine/core/manifest_schema.h"

namespace qf::ManifestSchema {
namespace {

// Where each part of a photo's class comes from in a trigger: the row the
// trigger fired for ("OLD" or "NEW"), the row an insert replaced without its
// delete triggers (stashedRow, joined as "s"), the table itself (joined on
// the key), or nothing (a photo without a marks or ratings row).
enum class From { table, none };
struct Source {
  From from = From::table;
  std::string row;   // "OLD", "NEW" or "s" when set; then `from` is ignored
  std::string join;  // what brings `row` in, when it is not the trigger's
};
Source table() { return {From::table, {}, {}}; }
Source none() { return {From::none, {}, {}}; }
Source row(const std::string& name) { return {From::table, name, {}}; }
Source replaced(const std::string& counted) { return {From::table, "s", stashJoin(counted, "s")}; }

// `column` of a part: the trigger's row, the table's alias or NULL.
std::string column(const Source& source, const std::string& alias, const std::string& name) {
  if (!source.row.empty()) return source.row + "." + name;
  if (source.from == From::none) return "NULL";
  return alias + "." + name;
}

struct Parts {
  Source tags, files, marks, ratings;
};

// The class columns (tag, listed, views, pick, stars) of a photo whose parts
// come from `p`.
std::string classColumns(const Parts& p) {
  const std::string hidden = column(p.marks, "m", "hidden_at");
  const std::string deleted = column(p.marks, "m", "deleted_at");
  const std::string purged = column(p.marks, "m", "purged_at");
  const std::string pick = column(p.ratings, "r", "pick");
  const std::string stars = "COALESCE(" + column(p.ratings, "r", "rating") + ", 0)";
  // The same tests the library's filters make, so a class answers each of
  // them: the views as bits, the pick as 1, -1, 0 (none) or 2 (any other
  // value), the stars as the highest threshold 1..5 they reach (0: none).
  std::string views = "(CASE WHEN " + hidden + " IS NULL AND " + deleted + " IS NULL THEN 1 ELSE 0 END" +
                      " | CASE WHEN " + hidden + " IS NOT NULL AND " + deleted + " IS NULL THEN 2 ELSE 0 END" +
                      " | CASE WHEN " + deleted + " IS NOT NULL AND " + purged + " IS NULL THEN 4 ELSE 0 END" +
                      " | CASE WHEN " + purged + " IS NOT NULL THEN 8 ELSE 0 END)";
  std::string pickClass = "CASE WHEN " + pick + " = 1 THEN 1 WHEN " + pick + " = -1 THEN -1 WHEN " +
                          pick + " IS NULL THEN 0 ELSE 2 END";
  std::string starsClass = "CASE";
  for (int s = 5; s >= 1; --s) {
    starsClass += " WHEN " + stars + " >= " + std::to_string(s) + " THEN " + std::to_string(s);
  }
  starsClass += " ELSE 0 END";
  return column(p.tags, "t", "tag") + " AS tag, " + column(p.files, "f", "dest_path") +
         " IS NOT NULL AS listed, " + views + " AS views, " + pickClass + " AS pick, " + starsClass +
         " AS stars";
}

// The photo classes of one key: one row per tag the key carries, none when
// its file is missing.
std::string classesOfKey(const std::string& key, const Parts& p) {
  std::string from = " FROM (SELECT 1) one";
  for (const Source* part : {&p.tags, &p.files, &p.marks, &p.ratings}) from += part->join;
  if (p.tags.row.empty()) from += " JOIN library_tags t ON t.quick_key = " + key;
  if (p.files.row.empty()) from += " JOIN files f ON f.quick_key = " + key;
  if (p.marks.row.empty() && p.marks.from == From::table) {
    from += " LEFT JOIN library_marks m ON m.quick_key = " + key;
  }
  if (p.ratings.row.empty() && p.ratings.from == From::table) {
    from += " LEFT JOIN library_ratings r ON r.quick_key = " + key;
  }
  return "SELECT " + classColumns(p) + from + " WHERE " + key + " IS NOT NULL";
}

// Adds `delta` (1 or -1) to the count of every class of `key`.
std::string add(const std::string& key, const Parts& parts, int delta) {
  const std::string d = std::to_string(delta);
  return "INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)\n SELECT *, " + d +
         " FROM (" + classesOfKey(key, parts) +
         ") WHERE true\n ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (" + d +
         ");\n";
}

// The tables whose rows the tag counts read.
const char* const countedTables[] = {"library_tags", "files", "library_marks", "library_ratings"};

Triggers triggers() {
  const Source t = table();
  const Source o = row("OLD"), n = row("NEW");
  const std::string ok = "OLD.quick_key", nk = "NEW.quick_key";
  auto whenReplaced = [](const std::string& counted) { return "INSERT ON " + counted + " WHEN " + stashed(counted); };
  // A marks or ratings row that appears or goes changes its photo from or
  // to the class of a photo without one. An insert that replaced a row
  // without its delete triggers counts that row out as its delete would have.
  Triggers out = {
      afterTrigger("library_tag_counts_tag_replaced", whenReplaced("library_tags"),
          add(nk, {replaced("library_tags"), t, t, t}, -1)),
      afterTrigger("library_tag_counts_file_replaced", whenReplaced("files"),
          add(nk, {t, replaced("files"), t, t}, -1)),
      afterTrigger("library_tag_counts_marks_replaced", whenReplaced("library_marks"),
          add(nk, {t, t, replaced("library_marks"), t}, -1) + add(nk, {t, t, none(), t}, 1)),
      afterTrigger("library_tag_counts_rating_replaced", whenReplaced("library_ratings"),
          add(nk, {t, t, t, replaced("library_ratings")}, -1) + add(nk, {t, t, t, none()}, 1)),
      afterTrigger("library_tag_counts_tag_in", "INSERT ON library_tags", add(nk, {n, t, t, t}, 1)),
      afterTrigger("library_tag_counts_tag_out", "DELETE ON library_tags", add(ok, {o, t, t, t}, -1)),
      afterTrigger("library_tag_counts_tag_change", "UPDATE OF quick_key, tag ON library_tags",
          add(ok, {o, t, t, t}, -1) + add(nk, {n, t, t, t}, 1)),
      afterTrigger("library_tag_counts_file_in", "INSERT ON files", add(nk, {t, n, t, t}, 1)),
      afterTrigger("library_tag_counts_file_out", "DELETE ON files", add(ok, {t, o, t, t}, -1)),
      afterTrigger("library_tag_counts_file_change", "UPDATE OF quick_key, dest_path ON files",
          add(ok, {t, o, t, t}, -1) + add(nk, {t, n, t, t}, 1)),
      afterTrigger("library_tag_counts_marks_in", "INSERT ON library_marks",
          add(nk, {t, t, none(), t}, -1) + add(nk, {t, t, n, t}, 1)),
      afterTrigger("library_tag_counts_marks_out", "DELETE ON library_marks",
          add(ok, {t, t, o, t}, -1) + add(ok, {t, t, none(), t}, 1)),
      afterTrigger("library_tag_counts_marks_change",
          "UPDATE OF quick_key, hidden_at, deleted_at, purged_at ON library_marks",
          add(ok, {t, t, o, t}, -1) + add(ok, {t, t, none(), t}, 1) +
              add(nk, {t, t, none(), t}, -1) + add(nk, {t, t, n, t}, 1)),
      afterTrigger("library_tag_counts_rating_in", "INSERT ON library_ratings",
          add(nk, {t, t, t, none()}, -1) + add(nk, {t, t, t, n}, 1)),
      afterTrigger("library_tag_counts_rating_out", "DELETE ON library_ratings",
          add(ok, {t, t, t, o}, -1) + add(ok, {t, t, t, none()}, 1)),
      afterTrigger("library_tag_counts_rating_change",
          "UPDATE OF quick_key, rating, pick ON library_ratings",
          add(ok, {t, t, t, o}, -1) + add(ok, {t, t, t, none()}, 1) +
              add(nk, {t, t, t, none()}, -1) + add(nk, {t, t, t, n}, 1)),
  };
  for (const char* counted : countedTables) {
    for (auto& trigger : stashTriggers(counted)) out.push_back(std::move(trigger));
  }
  return out;
}

const char* const tagCountsTable =
    "CREATE TABLE IF NOT EXISTS library_tag_counts (\n"
    "    tag    TEXT NOT NULL COLLATE NOCASE,\n"
    "    listed INTEGER NOT NULL,\n"
    "    views  INTEGER NOT NULL,\n"
    "    pick   INTEGER NOT NULL,\n"
    "    stars  INTEGER NOT NULL,\n"
    "    n      INTEGER NOT NULL,\n"
    "    PRIMARY KEY (tag, listed, views, pick, stars)\n"
    ") WITHOUT ROWID";

// The counts of every tag row, counted.
std::string recount() {
  const Source t = table();
  return "INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)\n"
         " SELECT tag, listed, views, pick, stars, count(*) FROM (SELECT " +
         classColumns({t, t, t, t}) +
         "\n FROM library_tags t JOIN files f ON f.quick_key = t.quick_key\n"
         " LEFT JOIN library_marks m ON m.quick_key = t.quick_key\n"
         " LEFT JOIN library_ratings r ON r.quick_key = t.quick_key)\n"
         " GROUP BY tag COLLATE NOCASE, listed, views, pick, stars";
}

}  // namespace

Status<ManifestError> ensureLibraryTagCounts(sqlite3* db) {
  if (auto done = ManifestConnection::exec(db, tagCountsTable); !done) return done;
  for (const char* counted : countedTables) {
    if (auto done = ensureStash(db, counted); !done) return done;
  }
  return keepCounted(db, triggers(), {"DELETE FROM library_tag_counts", recount()});
}

}  // namespace qf::ManifestSchema
