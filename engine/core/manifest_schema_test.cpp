/*
 * Opens manifest databases in temporary folders and compares what SQLite then holds with literal
 * expectations: tables, columns, indexes, triggers, rows and kept counts. Most upgrade tests take
 * the same path: plain SQL shapes a file as an earlier schema version or another tool left it, an
 * engine open brings it up to date, and the rows are read back through the manifest or through a
 * connection without the engine. Connections are closed before a file is reshaped or opened again
 * where the next open's work is under test. Opens that must change nothing are checked by
 * comparing the file's bytes, or a text dump of schema and rows, before and after.
 */
#include "engine/core/manifest_schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/manifest_sql.h"
#include "engine/core/state_open.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// One column as PRAGMA table_info shows it: name, declared type, NOT NULL,
// position in the primary key (0 when not part of it).
struct Column {
  std::string name;
  std::string type;
  // Follows the declaration as SQLite reports it. A key column of an ordinary table may hold NULL
  // unless declared otherwise, so "quick_key" of "files" has false here although its pk is 1.
  bool notNull;
  // Counted from 1 in key order, so a two-column key shows 1 and 2. The expected tables below thus
  // pin the order of a key's columns as well as its members.
  int pk;
  // Compares all four fields, which lets EXPECT_EQ compare whole vectors of columns in one step,
  // order included.
  bool operator==(const Column&) const = default;
};

// Lets the test library print a column readably when a comparison fails. The "size" column of
// "files" comes out as "size INTEGER NOT NULL pk0".
std::ostream& operator<<(std::ostream& os, const Column& c) {
  return os << c.name << " " << c.type << (c.notNull ? " NOT NULL" : "") << " pk" << c.pk;
}

// Reads the columns in table order. A table that does not exist gives no rows and hence an empty
// list, not an error, which the camera table's test relies on.
std::vector<Column> columnsOf(const Manifest& m, const std::string& table) {
  std::vector<Column> out;
  for (const auto& row : ManifestSql::rows(m, "PRAGMA table_info(" + table + ")")) {
    // The row is cid, name, type, notnull, dflt_value, pk. Index 0 is skipped because the vector's
    // order already carries it, and index 4 because defaults are not compared.
    out.push_back({row[1].value_or(""), row[2].value_or(""), row[3].value_or("0") == "1",
                   std::stoi(row[5].value_or("0"))});
  }
  return out;
}

// Keeps the table's own column order, so a column added by ALTER TABLE shows at the end. The
// upgrade tests use this to see in which order columns were added.
std::vector<std::string> columnNames(const Manifest& m, const std::string& table) {
  std::vector<std::string> out;
  for (const auto& c : columnsOf(m, table)) out.push_back(c.name);
  return out;
}

// Names of the schema objects of one type, without SQLite's own.
std::vector<std::string> objects(const Manifest& m, const std::string& type) {
  // Sorted by name so that results compare directly with sorted literals and with the keys of a
  // std::map. The filter leaves out the sequence table that AUTOINCREMENT makes and the automatic
  // indexes behind primary keys.
  std::vector<std::string> out;
  for (const auto& row : ManifestSql::rows(m,
           "SELECT name FROM sqlite_master WHERE type=? AND name NOT LIKE 'sqlite_%' ORDER BY name",
           {type})) {
    out.push_back(row[0].value_or(""));
  }
  return out;
}

// Everything an open could change: the schema text and every row of every table.
std::string dump(const Manifest& m) {
  std::string out;
  // No type or name is filtered here, so SQLite's own objects are in the text too. An automatic
  // index has no SQL and shows "-" in that place.
  for (const auto& row : ManifestSql::rows(m, "SELECT type, name, sql FROM sqlite_master ORDER BY name")) {
    out += row[0].value_or("-") + "|" + row[1].value_or("-") + "|" + row[2].value_or("-") + "\n";
  }
  for (const auto& table : objects(m, "table")) {
    // Sorting by the leading columns keeps the text from depending on the order in which rows were
    // written, so two dumps can be compared as strings.
    for (const auto& row : ManifestSql::rows(m, "SELECT * FROM " + table + " ORDER BY 1, 2")) {
      out += table + ":";
      for (const auto& v : row) out += " " + v.value_or("NULL");
      out += "\n";
    }
  }
  return out;
}

// Reports a failed open with its description and hands back null. A fatal ASSERT needs a function
// returning void, so it cannot be used here; each caller must stop on null itself with
// ASSERT_TRUE.
std::unique_ptr<Manifest> openOk(const std::string& path) {
  auto opened = Manifest::open(path);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().describe());
  return opened.ok() ? std::move(opened).value() : nullptr;
}

// Builds a database file with plain SQLite, as an older engine left it.
void writeFixture(const std::string& path, const std::string& sql) {
  // An existing file is opened as it is and a new one is created, so the same helper makes old
  // files from nothing and turns a file the engine just made back into an older shape.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  // Statements run one after another, each committed by itself unless the SQL opens a transaction,
  // and stop at the first failure. Triggers already in the file fire for these statements too.
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  // Closing here leaves the file without a connection of the helper, so the engine's open that
  // follows meets no lock of it.
  sqlite3_close(db);
}

// The tables as they were before the three columns of "files" existed.
const char* const oldTables =
    "CREATE TABLE files (\n    quick_key   TEXT PRIMARY KEY,\n    sha256      TEXT,\n"
    "    size        INTEGER NOT NULL,\n    src_name    TEXT NOT NULL,\n"
    "    dest_path   TEXT,\n    imported_at TEXT NOT NULL\n);"
    "CREATE TABLE sessions (\n    id          INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    started_at  TEXT NOT NULL,\n    finished_at TEXT,\n    kind        TEXT NOT NULL,\n"
    "    source      TEXT NOT NULL,\n    source_uuid TEXT,\n    discovered  INTEGER,\n"
    "    imported    INTEGER,\n    skipped     INTEGER,\n    errors      INTEGER,\n"
    "    bytes       INTEGER,\n    verified    INTEGER\n);"
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);";

// Pins the whole schema of a new file: columns with type, NOT NULL and key position, and the full
// lists of tables, indexes and triggers. An added or removed object fails here until the literals
// follow.
TEST(ManifestSchema, FreshFileGetsExactlyTheTablesColumnsAndIndexes) {
  testing::TempDir dir;
  auto m = openOk(dir / "manifest.db");
  ASSERT_TRUE(m);

  // Being a map, it walks in name order whatever the order of the entries, which matches the ORDER
  // BY of the object lists.
  const std::map<std::string, std::vector<Column>> expected = {
      {"files",
       {{"quick_key", "TEXT", false, 1},
        {"sha256", "TEXT", false, 0},
        {"size", "INTEGER", true, 0},
        {"src_name", "TEXT", true, 0},
        {"dest_path", "TEXT", false, 0},
        {"imported_at", "TEXT", true, 0},
        {"verified_at", "TEXT", false, 0},
        {"session_id", "INTEGER", false, 0},
        {"album", "TEXT", false, 0},
        {"ext", "TEXT", false, 0},
        {"day_folder", "TEXT", false, 0}}},
      {"sessions",
       {{"id", "INTEGER", false, 1},
        {"started_at", "TEXT", true, 0},
        {"finished_at", "TEXT", false, 0},
        {"kind", "TEXT", true, 0},
        {"source", "TEXT", true, 0},
        {"source_uuid", "TEXT", false, 0},
        {"discovered", "INTEGER", false, 0},
        {"imported", "INTEGER", false, 0},
        {"skipped", "INTEGER", false, 0},
        {"errors", "INTEGER", false, 0},
        {"bytes", "INTEGER", false, 0},
        {"verified", "INTEGER", false, 0}}},
      {"meta", {{"key", "TEXT", false, 1}, {"value", "TEXT", false, 0}}},
      {"copies",
       {{"quick_key", "TEXT", true, 1},
        {"dest_id", "TEXT", true, 2},
        {"path", "TEXT", false, 0},
        {"sha256", "TEXT", false, 0},
        {"size", "INTEGER", false, 0},
        {"verified_at", "TEXT", false, 0},
        {"damaged_at", "TEXT", false, 0},
        {"damage", "TEXT", false, 0}}},
      {"library_marks",
       {{"quick_key", "TEXT", false, 1},
        {"hidden_at", "TEXT", false, 0},
        {"deleted_at", "TEXT", false, 0},
        {"purged_at", "TEXT", false, 0},
        {"gphotos_listed_at", "TEXT", false, 0}}},
      {"library_tags",
       {{"quick_key", "TEXT", true, 1}, {"tag", "TEXT", true, 2}, {"added_at", "TEXT", false, 0}}},
      {"library_ratings",
       {{"quick_key", "TEXT", true, 1},
        {"rating", "INTEGER", false, 0},
        {"pick", "INTEGER", false, 0}}},
      {"tag_albums", {{"tag", "TEXT", false, 1}, {"album", "TEXT", true, 0}}},
      {"tag_album_done", {{"quick_key", "TEXT", true, 1}, {"album", "TEXT", true, 2}}},
      {"source_tags",
       {{"kind", "TEXT", true, 1}, {"ident", "TEXT", true, 2}, {"tag", "TEXT", true, 3}}},
      {"pass_through", {{"quick_key", "TEXT", false, 1}}},
      {"upload_claims",
       {{"quick_key", "TEXT", true, 1},
        {"dest_id", "TEXT", true, 2},
        {"owner", "TEXT", true, 0},
        {"claimed_at", "TEXT", true, 0}}},
      {"proven_sources",
       {{"quick_key", "TEXT", true, 1}, {"size", "INTEGER", true, 2}, {"mtime_us", "INTEGER", true, 3}}},
      {"differing_sources",
       {{"quick_key", "TEXT", true, 1},
        {"sha256", "TEXT", false, 0},
        {"found_at", "TEXT", true, 0},
        {"found_in", "TEXT", true, 0}}},
      {"library_day_counts",
       {{"day", "TEXT", true, 1}, {"views", "INTEGER", true, 2}, {"n", "INTEGER", true, 0}}},
      {"manifest_counts",
       {{"kind", "TEXT", true, 1},
        {"ident", "TEXT", true, 2},
        {"n", "INTEGER", true, 0},
        {"bytes", "INTEGER", true, 0}}},
      {"census_classes",
       {{"ext", "TEXT", true, 1},
        {"flags", "INTEGER", true, 2},
        {"verified", "TEXT", true, 3},
        {"since", "INTEGER", true, 4},
        {"frontier", "INTEGER", true, 5},
        {"n", "INTEGER", true, 0}}},
      {"library_tag_counts",
       {{"tag", "TEXT", true, 1}, {"listed", "INTEGER", true, 2}, {"views", "INTEGER", true, 3},
        {"pick", "INTEGER", true, 4}, {"stars", "INTEGER", true, 5}, {"n", "INTEGER", true, 0}}},
      {"library_year_counts",
       {{"year", "TEXT", true, 1}, {"views", "INTEGER", true, 2}, {"n", "INTEGER", true, 0}}},
      {"library_marked_order",
       {{"view", "INTEGER", true, 1}, {"day", "TEXT", true, 2}, {"name", "TEXT", true, 3},
        {"quick_key", "TEXT", true, 4}}},
      // The rows a REPLACE takes out, as their counts read them: columns
      // without a type keep each value as it was.
      {"replaced_copies",
       {{"quick_key", "", true, 1}, {"dest_id", "", true, 2}, {"path", "", false, 0}, {"size", "", false, 0},
        {"verified_at", "", false, 0}}},
      {"replaced_files",
       {{"quick_key", "", true, 1}, {"sha256", "", false, 0}, {"size", "", false, 0}, {"src_name", "", false, 0},
        {"dest_path", "", false, 0}, {"imported_at", "", false, 0}, {"verified_at", "", false, 0},
        {"ext", "", false, 0}, {"day_folder", "", false, 0}}},
      {"replaced_library_marks",
       {{"quick_key", "", true, 1}, {"hidden_at", "", false, 0}, {"deleted_at", "", false, 0},
        {"purged_at", "", false, 0}}},
      {"replaced_library_ratings",
       {{"quick_key", "", true, 1}, {"rating", "", false, 0}, {"pick", "", false, 0}}},
      {"replaced_library_tags", {{"quick_key", "", true, 1}, {"tag", "", true, 2}}},
  };

  // The table names are taken from the map's keys, so a table is added to the expectation in one
  // place. A table absent from the file gives an empty column list and fails under its own name.
  std::vector<std::string> expectedTables;
  for (const auto& [table, columns] : expected) {
    expectedTables.push_back(table);
    EXPECT_EQ(columnsOf(*m, table), columns) << table;
  }
  EXPECT_EQ(objects(*m, "table"), expectedTables);  // no "camera_files" until first use
  // The list must be in byte order of the names, as the query sorts it. Indexes that SQLite makes
  // for primary keys are not in it, since their names begin with "sqlite_".
  EXPECT_EQ(objects(*m, "index"),
            (std::vector<std::string>{"copies_damaged", "copies_evicted", "copies_placed", "files_dest_path",
                                      "files_imported_at", "files_library_order",
                                      "files_unstamped", "library_marked_order_key", "library_tags_tag"}));
  // Names alone are compared, in sorted order; what the triggers do is exercised by the tests of
  // counts, copies and replaced rows further down.
  EXPECT_EQ(objects(*m, "trigger"),
            (std::vector<std::string>{"census_copy_change", "census_copy_in", "census_copy_out",
                                      "census_copy_replaced", "census_file_change", "census_file_in",
                                      "census_file_out", "census_file_replaced", "census_marks_change",
                                      "census_marks_in", "census_marks_out", "census_marks_replaced",
                                      "census_meta_change", "census_meta_in", "census_meta_out",
                                      "copies_drop_replaced", "copies_keep_replaced", "counts_copies_change",
                                      "counts_copies_in", "counts_copies_out", "counts_copies_replaced",
                                      "counts_files_change", "counts_files_in", "counts_files_out",
                                      "counts_files_replaced", "counts_marks_change", "counts_marks_in",
                                      "counts_marks_out", "counts_marks_replaced", "files_drop_replaced",
                                      "files_keep_copy_digests_delete", "files_keep_copy_digests_insert",
                                      "files_keep_copy_digests_update", "files_keep_copy_paths_delete",
                                      "files_keep_copy_paths_insert", "files_keep_copy_paths_update",
                                      "files_keep_replaced", "files_restamp", "library_days_file_change",
                                      "library_days_file_in", "library_days_file_out",
                                      "library_days_file_replaced", "library_days_marks_change",
                                      "library_days_marks_in", "library_days_marks_out",
                                      "library_days_marks_replaced", "library_marked_file_change",
                                      "library_marked_file_in", "library_marked_file_out",
                                      "library_marked_marks_change", "library_marked_marks_in",
                                      "library_marked_marks_out", "library_marks_drop_replaced",
                                      "library_marks_keep_replaced", "library_ratings_drop_replaced",
                                      "library_ratings_keep_replaced", "library_tag_counts_file_change",
                                      "library_tag_counts_file_in", "library_tag_counts_file_out",
                                      "library_tag_counts_file_replaced", "library_tag_counts_marks_change",
                                      "library_tag_counts_marks_in", "library_tag_counts_marks_out",
                                      "library_tag_counts_marks_replaced", "library_tag_counts_rating_change",
                                      "library_tag_counts_rating_in", "library_tag_counts_rating_out",
                                      "library_tag_counts_rating_replaced", "library_tag_counts_tag_change",
                                      "library_tag_counts_tag_in", "library_tag_counts_tag_out",
                                      "library_tag_counts_tag_replaced", "library_tags_drop_replaced",
                                      "library_tags_keep_replaced", "library_years_day_change",
                                      "library_years_day_in", "library_years_day_out"}));
  // SQLite keeps a CREATE statement's text, so comparing it also fixes that this index covers the
  // one column and has no WHERE clause, which its name alone would not show.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT sql FROM sqlite_master WHERE name='files_dest_path'")[0][0],
            "CREATE INDEX files_dest_path ON files(dest_path)");
}

// Each pair of inserts differs in the letter case of the tag while the other key columns agree, so
// the second must hit the first one's key.
TEST(ManifestSchema, TagColumnsAreUniqueWithoutRegardToCase) {
  testing::TempDir dir;
  auto m = openOk(dir / "manifest.db");
  ASSERT_TRUE(m);
  struct Case {
    const char* insert;
    Manifest::Params first;
    // Values for the conflicting insert. In the "tag_albums" case the album differs as well, "A"
    // against "B", which shows that the clash is on the tag alone and not on the whole row.
    Manifest::Params second;
  } cases[] = {
      {"INSERT INTO library_tags (quick_key, tag) VALUES (?,?)", {"k", "Beach"}, {"k", "BEACH"}},
      {"INSERT INTO tag_albums (tag, album) VALUES (?,?)", {"Beach", "A"}, {"beach", "B"}},
      {"INSERT INTO source_tags (kind, ident, tag) VALUES (?,?,?)",
       {"card", "U", "Beach"},
       {"card", "U", "bEACH"}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(ManifestSql::run(*m, c.insert, c.first).ok()) << c.insert;
    auto second = ManifestSql::run(*m, c.insert, c.second);
    // Fatal, because the next line reads the error, which a successful result does not have.
    ASSERT_FALSE(second.ok()) << c.insert;
    // Looks for SQLite's constraint word, so that an insert failing for another reason, such as a
    // misspelt column, does not pass as a duplicate.
    EXPECT_NE(second.error().payload.find("UNIQUE"), std::string::npos);
  }
}

// Follows one file through three opens: the first upgrades it, the second must change nothing, and
// the third must take up just the row written in between.
TEST(ManifestSchema, OldFileGainsMissingColumnsAndArchiveRowsOnceAndOnlyOnce) {
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  writeFixture(path, std::string(oldTables) +
                         "INSERT INTO files VALUES ('k1','s1',10,'A.JPG','/arc/A.JPG','2024-01-01');"
                         "INSERT INTO files VALUES ('k2','s2',20,'B.JPG',NULL,'2024-01-02');");
  std::string afterFirst;
  {
    auto m = openOk(path);
    ASSERT_TRUE(m);
    // The six old columns keep their places and the five new ones follow, since SQLite appends an
    // added column. Statements that rely on column position see this same order in a new file.
    EXPECT_EQ(columnNames(*m, "files"),
              (std::vector<std::string>{"quick_key", "sha256", "size", "src_name", "dest_path",
                                        "imported_at", "verified_at", "session_id", "album", "ext",
                                        "day_folder"}));
    // The file with an archive path gained its "archive" copy; the other none.
    EXPECT_EQ(ManifestSql::rows(*m, "SELECT quick_key, dest_id, path, sha256, size, verified_at FROM copies"),
              (std::vector<Manifest::Row>{
                  {"k1", "archive", std::nullopt, std::nullopt, "10", std::nullopt}}));
    // The same 25 tables as a new file has: 20 that hold records and counts and the five whose
    // names begin with "replaced_". "camera_files" is not among them, as nothing has used it yet.
    EXPECT_EQ(objects(*m, "table").size(), 25u);
    // Taken while the first connection is open, then compared after the second open. Adding the
    // archive row twice or touching a stored value at that open would make the two texts differ.
    afterFirst = dump(*m);
  }
  auto again = openOk(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(dump(*again), afterFirst);
  // Only rows written since read at the next open: a row another tool adds
  // gets its archive row; one whose archive row it deleted is not read again.
  ASSERT_TRUE(ManifestSql::exec(*again, "DELETE FROM copies WHERE quick_key = 'k1';"
                                        "INSERT INTO files (quick_key, sha256, size, src_name, dest_path,"
                                        " imported_at) VALUES ('k3','s3',30,'C.JPG','/arc/C.JPG','2024-01-03')")
                  .ok());
  // Ends this connection first, so that what follows is a fresh open with its own look for new
  // rows.
  again.reset();
  auto third = openOk(path);
  ASSERT_TRUE(third);
  // k1 is not given its deleted row back, k2 has no archive path and so no copy, and k3 is new
  // since the last open: one key remains.
  EXPECT_EQ(ManifestSql::texts(*third, "SELECT quick_key FROM copies ORDER BY quick_key"),
            (std::vector<std::string>{"k3"}));
}

// Gives the open a "files" table with different subsets of the later columns. A column already
// there must stay where it is, and the others must be added after it without a duplicate column
// error.
TEST(ManifestSchema, EachMissingColumnIsAddedAgainstTheColumnsFoundAtOpen) {
  // Left without its closing parenthesis so that each case can add columns before the table is
  // completed.
  const std::string base =
      "CREATE TABLE files (quick_key TEXT PRIMARY KEY, sha256 TEXT, size INTEGER NOT NULL,"
      " src_name TEXT NOT NULL, dest_path TEXT, imported_at TEXT NOT NULL";
  const std::vector<std::string> baseNames = {"quick_key", "sha256",    "size",
                                              "src_name",  "dest_path", "imported_at"};
  struct Case {
    std::string extra;                  // columns the old file already had
    // Columns the file already had come first, then the absent ones in the fixed order
    // verified_at, session_id, album, ext, day_folder. With album present the result is album,
    // verified_at, session_id, ext, day_folder.
    std::vector<std::string> appended;  // the columns after the base ones, at the end
  } cases[] = {
      {"", {"verified_at", "session_id", "album", "ext", "day_folder"}},
      {", verified_at TEXT, session_id INTEGER", {"verified_at", "session_id", "album", "ext", "day_folder"}},
      {", album TEXT", {"album", "verified_at", "session_id", "ext", "day_folder"}},
      {", session_id INTEGER", {"session_id", "verified_at", "album", "ext", "day_folder"}},
      {", verified_at TEXT, session_id INTEGER, album TEXT", {"verified_at", "session_id", "album", "ext", "day_folder"}},
      {", day_folder TEXT", {"day_folder", "verified_at", "session_id", "album", "ext"}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string path = dir / "manifest.db";
    // Creates "files" alone. The open therefore has to make the other tables in the same run in
    // which it extends this one.
    writeFixture(path, base + c.extra + ");");
    auto m = openOk(path);
    ASSERT_TRUE(m) << c.extra;
    std::vector<std::string> expected = baseNames;
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(columnNames(*m, "files"), expected) << c.extra;
  }
}

// Separates three situations at the next open: a file with an archive path and no archive row, one
// whose archive row already says something else, and one that has no archive path at all.
TEST(ManifestSchema, BackfillAddsArchiveRowsFromTheFileAndLeavesExistingRowsAlone) {
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  {
    auto m = openOk(path);
    ASSERT_TRUE(m);
    // Rows as an older engine or a rebuild left them: files without copies.
    for (const auto& params : std::vector<Manifest::Params>{
             {"k1", "s1", "10", "/arc/1.JPG", "2024-03-01T10:00:00.000000"},
             {"k2", "s2", "20", "/arc/2.JPG", std::nullopt},
             {"k3", "s3", "30", std::nullopt, std::nullopt}}) {
      // Written by plain SQL rather than by recordImport, so that no archive copy is recorded
      // along with the file.
      ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO files (quick_key, sha256, size, src_name, dest_path,"
                               " imported_at, verified_at) VALUES (?,?,?,'n',?,'t',?)",
                               params)
                      .ok());
    }
    // This row exists before the second open and must survive it. If the backfill overwrote it,
    // the "evicted:" path would be lost and the copy would read as being in its usual place.
    ASSERT_TRUE(m->recordCopy({"k2", "archive", "evicted:/arc/2.JPG", std::nullopt, 20, std::nullopt})
                    .ok());
    // A copy on another destination must not count as the archive row: k1 still needs one of its
    // own. Its digest equals the file's, so it reads back as NULL below.
    ASSERT_TRUE(m->recordCopy({"k1", "m1", "/media/user/B/1.JPG", "s1", 10, "v"}).ok());
  }
  auto m = openOk(path);
  ASSERT_TRUE(m);
  // k1's archive row takes its size and verified_at from the file, and its NULL path stands for
  // the file's dest_path. k2 keeps its "evicted:" path, and k3 has no row because there is no
  // place to record. Numbers are read back as text, hence "10".
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT quick_key, dest_id, path, sha256, size, verified_at FROM copies"
                         " ORDER BY quick_key, dest_id"),
            (std::vector<Manifest::Row>{
                {"k1", "archive", std::nullopt, std::nullopt, "10", "2024-03-01T10:00:00.000000"},
                {"k1", "m1", "/media/user/B/1.JPG", std::nullopt, "10", "v"},
                {"k2", "archive", "evicted:/arc/2.JPG", std::nullopt, "20", std::nullopt}}));
}

// Four ways an open can fail, each with its error, and for the text file and the failed upgrade
// also a check that the bytes on disk stay as they were.
TEST(ManifestSchema, OpenFailures) {
  testing::TempDir dir;
  {
    // The folders above the file do not exist. SQLite creates a database file but not its folders,
    // and the expected error names the full path.
    auto missingFolder = Manifest::open(dir / "no/such/folder/manifest.db");
    ASSERT_FALSE(missingFolder.ok());
    EXPECT_EQ(missingFolder.error(), ManifestError::cannotOpen(dir / "no/such/folder/manifest.db"));
  }
  {
    // Long enough to hold a database header, whose fixed opening bytes it lacks. SQLite thus finds
    // a foreign file; an empty file would instead be taken as a new database.
    const std::string text = dir.write("notes.txt", std::string(2048, 'x'));
    auto notADatabase = Manifest::open(text);
    ASSERT_FALSE(notADatabase.ok());
    EXPECT_EQ(notADatabase.error(), ManifestError::sql("file is not a database"));
    // The refused file must come through unchanged, as a wrong path could point at a user's own
    // document.
    EXPECT_EQ(fileio::readFile(text), std::string(2048, 'x'));
  }
  {
    // Another process's write transaction: no waiting, the open fails at once.
    const std::string path = dir / "locked.db";
    // A second connection in the same process is locked out just as another process would be, so
    // no child process is needed. This first open also completes the schema.
    auto holder = openOk(path);
    ASSERT_TRUE(holder);
    // IMMEDIATE takes the write lock at once. A plain BEGIN would take no lock until the first
    // statement that reads or writes, and the second open would not be blocked.
    ASSERT_TRUE(ManifestSql::run(*holder, "BEGIN IMMEDIATE").ok());
    auto blocked = Manifest::open(path);
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(), ManifestError::sql("database is locked"));
    ASSERT_TRUE(ManifestSql::run(*holder, "COMMIT").ok());
    // The same path opens once the lock is released, so the failure came from the lock and not
    // from the file's contents.
    EXPECT_TRUE(Manifest::open(path).ok());
  }
  {
    // A statement late in the schema fails (a table holds an index's name):
    // the columns and tables added before it are rolled back with it, so the
    // file is exactly as the older engine left it.
    const std::string path = dir / "clash.db";
    // Tables and indexes share one set of names in SQLite, so a table called "library_tags_tag"
    // makes the creation of the index of that name fail. The rows and old columns give the open
    // earlier work that must be undone.
    writeFixture(path, std::string(oldTables) +
                           "CREATE TABLE library_tags_tag (x);"
                           "INSERT INTO files VALUES ('k1', 's1', 10, 'A.JPG', '/arc/A.JPG', 't');");
    // Read after the fixture's connection is closed, as raw bytes. A comparison through SQL would
    // need an open that succeeds, and would miss changes outside the tables.
    const auto before = fileio::readFile(path);
    auto clash = Manifest::open(path);
    ASSERT_FALSE(clash.ok());
    // Searches for the object's name, not the full message, so the test does not depend on how
    // SQLite words the clash.
    EXPECT_NE(clash.error().payload.find("library_tags_tag"), std::string::npos)
        << clash.error().describe();
    EXPECT_EQ(fileio::readFile(path), before);
  }
}

// As an engine that registered SQL functions of its own left its file: no
// schema version, an index, a trigger and a view that call them.
void writeFunctionFixture(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // An index on an expression accepts deterministic functions alone, hence the flag. The body
  // returns its second argument, the import time, which is enough for CREATE INDEX to compute a
  // key for each row with an archive path.
  ASSERT_EQ(sqlite3_create_function(
                db, "library_day", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                [](sqlite3_context* c, int, sqlite3_value** args) { sqlite3_result_value(c, args[1]); },
                nullptr, nullptr),
            SQLITE_OK);
  char* error = nullptr;
  // The order matters: the rows go in before the trigger, because "census_flags" is not registered
  // on this connection and an insert would fail once the trigger could fire. SQLite accepts the
  // trigger itself, since it looks up functions in a body when the trigger is used.
  const std::string sql =
      std::string(oldTables) +
      "INSERT INTO files VALUES ('k1', 's1', 10, 'A.JPG', '/arc/2024/2024-01-01/A.JPG', '2024-03-01T10:00:00');"
      "INSERT INTO files VALUES ('k2', 's2', 20, 'b.mov', '/arc/trip-to-NY/b.mov', '2024-03-02T10:00:00');"
      "INSERT INTO files VALUES ('k3', 's3', 30, 'README', NULL, '2024-03-03T10:00:00');"
      "CREATE INDEX files_library_order ON files(library_day(dest_path, imported_at) DESC, src_name, quick_key)"
      " WHERE dest_path IS NOT NULL;"
      "CREATE TRIGGER census_file_in AFTER INSERT ON files BEGIN\n"
      "SELECT census_flags(NEW.quick_key, NEW.sha256, NEW.size, NEW.dest_path, NEW.imported_at);\nEND;"
      "CREATE VIEW older_days AS SELECT library_day(dest_path, imported_at) AS day FROM files;";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_close(db);
}

// Runs SQL on a connection of SQLite alone, as any other tool opens the file;
// the first column of each row, or the error.
std::vector<std::string> plainSql(const std::string& path, const std::string& sql) {
  // Returns rows and failure in one list, so a caller can test three outcomes: values to compare,
  // an empty list for writes that succeeded, or a last entry that begins with "error: ".
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return {"cannot open"};
  char* error = nullptr;
  // The callback takes no captures, as SQLite wants a plain function pointer; the list travels
  // through the void pointer. A return value other than 0 would stop the run.
  const int rc = sqlite3_exec(
      db, sql.c_str(),
      [](void* into, int, char** values, char**) {
        static_cast<std::vector<std::string>*>(into)->push_back(values[0] ? values[0] : "NULL");
        return 0;
      },
      &out, &error);
  // Added after the rows gathered so far, so the last element tells whether a run of several
  // statements went through to its end.
  if (rc != SQLITE_OK) out.push_back(std::string("error: ") + (error ? error : ""));
  // Freeing null does nothing, so the successful case needs no test.
  sqlite3_free(error);
  sqlite3_close(db);
  return out;
}

// Checks the upgrade from both sides: through the engine for the stored values and days, then on a
// connection without the engine's functions, which could not even check the file beforehand.
TEST(ManifestSchema, AnOlderEnginesFunctionCallsAreMadeAgainPlainInOneOpen) {
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  // A fatal failure inside the helper ends the helper alone; this wrapper makes it end the test
  // too, so the checks below do not run on a half-made file.
  ASSERT_NO_FATAL_FAILURE(writeFunctionFixture(path));
  // Another tool cannot even check the file as it is.
  EXPECT_NE(plainSql(path, "PRAGMA integrity_check").back(), "ok");
  {
    auto m = openOk(path);
    ASSERT_TRUE(m);
    EXPECT_EQ(ManifestSql::rows(*m, "PRAGMA user_version")[0][0], std::to_string(ManifestSchema::version));
    // "older_days" calls a function that other tools do not have, so it is expected to be gone
    // rather than rewritten.
    EXPECT_TRUE(objects(*m, "view").empty());
    // The extension is stored in lower case without its dot: "A.JPG" gives "jpg", and "README"
    // gives an empty text. The folder of k2, "trip-to-NY", is not a day, so its day_folder is
    // empty rather than NULL, and so is that of k3, which has no archive path.
    EXPECT_EQ(ManifestSql::rows(*m, "SELECT quick_key, ext, day_folder FROM files ORDER BY quick_key"),
              (std::vector<Manifest::Row>{{"k1", "jpg", "2024-01-01"}, {"k2", "mov", ""}, {"k3", "", ""}}));
    // Two days, newest first. k3 has no archive path and is not listed; k2 is filed under
    // 2024-03-02, which comes from its imported_at, and k1 under the day of its folder.
    const std::vector<Manifest::LibraryDayCount> days = m->libraryDays("photos");
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].day, "2024-03-02");  // no day folder: the import's day
    EXPECT_EQ(days[1].day, "2024-01-01");
  }
  // The opening bracket in each search text limits the match to calls. Without it, "library_day"
  // would also be found in names such as "library_day_counts" that belong in the file.
  EXPECT_EQ(plainSql(path,
                     "SELECT count(*) FROM sqlite_master WHERE instr(sql, 'library_day(') > 0"
                     " OR instr(sql, 'census_flags(') > 0 OR instr(sql, 'census_ext(') > 0"
                     " OR instr(sql, 'census_import_key(') > 0 OR instr(sql, 'census_capture_day(') > 0"),
            std::vector<std::string>{"0"});
  // The check recomputes index expressions, so "ok" shows both that SQLite can evaluate them by
  // itself and that the stored keys agree with them.
  EXPECT_EQ(plainSql(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  // Makes the insert and delete triggers run on a plain connection. Three files, one added and one
  // deleted, leave 3; a trigger calling an unknown function would put an error in the list
  // instead.
  EXPECT_EQ(plainSql(path,
                     "INSERT INTO files (quick_key, size, src_name, dest_path, imported_at)"
                     " VALUES ('k4', 1, 'd.jpg', '/arc/2024-05-01/d.jpg', 't');"
                     "DELETE FROM files WHERE quick_key = 'k1'; SELECT count(*) FROM files"),
            std::vector<std::string>{"3"});
}

// A file from a later schema must be turned away by the writing open and by the reader alike, with
// the same error, before either alters it.
TEST(ManifestSchema, ALaterVersionIsRefusedAndLeftAsItIs) {
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  // Derived from the current version, so the test keeps its meaning when that number goes up.
  const int64_t later = ManifestSchema::version + 1;
  // The tables are old ones that an upgrade would extend. If the version were checked after the
  // schema work, the bytes compared at the end would differ.
  writeFixture(path, std::string(oldTables) + "PRAGMA user_version = " + std::to_string(later) + ";");
  const auto before = fileio::readFile(path);
  auto opened = Manifest::open(path);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), ManifestSchema::newerVersion(later));
  EXPECT_NE(opened.error().payload.find("schema version " + std::to_string(later)), std::string::npos)
      << opened.error().payload;
  // A reader must refuse too, since it cannot know what the columns of a later schema mean. The
  // wait of zero keeps the test from pausing on a lock.
  auto reader = Manifest::openReader(path, std::chrono::milliseconds(0));
  ASSERT_FALSE(reader.ok());
  EXPECT_EQ(reader.error(), ManifestSchema::newerVersion(later));
  EXPECT_EQ(fileio::readFile(path), before);
}

// "copies" as engines of schema version 1 wrote it: a table with a row id,
// its key in an index of its own and every copy's digest written out.
const char* const versionOneCopies =
    "DROP TABLE copies;"
    "CREATE TABLE copies (\n    quick_key   TEXT NOT NULL,\n    dest_id     TEXT NOT NULL,\n"
    "    path        TEXT NOT NULL,\n    sha256      TEXT,\n    size        INTEGER,\n"
    "    verified_at TEXT,\n    PRIMARY KEY (quick_key, dest_id)\n);"
    "CREATE INDEX copies_verified ON copies(quick_key, verified_at, dest_id);"
    "CREATE INDEX copies_dest ON copies(dest_id, verified_at);"
    "CREATE INDEX copies_placed ON copies(dest_id, path) WHERE dest_id <> 'archive';"
    "INSERT INTO copies VALUES ('k1', 'archive', '/arc/1.JPG', 's1', 10, 'v1'),"
    " ('k1', 'm1', '/m/1.JPG', 's1', 10, 'v2'), ('k1', 'm2', '/n/1.JPG', 'other', 10, 'v3'),"
    " ('k2', 'archive', 'evicted:/arc/2.JPG', 's2', 20, NULL), ('k2', 'm1', '/m/2.JPG', NULL, 20, 'v4'),"
    " ('gone', 'm1', '/m/gone.JPG', 's9', 90, 'v5');"
    // Each key's verified ids, kept apart by older engines.
    "CREATE TABLE census_verified (quick_key TEXT NOT NULL PRIMARY KEY, ids TEXT NOT NULL) WITHOUT ROWID;"
    "INSERT INTO census_verified VALUES ('k1', '6:drive1');"
    "PRAGMA user_version = 1;";

// Takes a file back to version 1, reads it as a status does without upgrading, upgrades it with
// one open, and checks rows, digests, paths, counts and size. A further open must leave the dump
// as it is.
TEST(ManifestSchema, AVersionOneFileHasItsCopiesKeptInKeyOrderAfterOneOpen) {
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  {
    // Starts from a file with the current schema, so the fixture has to put back just the parts
    // that differed in version 1.
    auto m = openOk(path);
    ASSERT_TRUE(m);
    for (const auto& [key, sha, destPath] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"k1", "s1", "/arc/1.JPG"}, {"k2", "s2", "/arc/2.JPG"}}) {
      // Gives k1 and k2 their "files" rows. "gone" gets none on purpose: its copy has no file to
      // take a digest or path from.
      ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO files (quick_key, sha256, size, src_name, dest_path, imported_at)"
                                       " VALUES (?, ?, 10, 'n.JPG', ?, 't')",
                                   {key, sha, destPath})
                      .ok());
    }
  }
  // Older files also ended the library's order index with the key.
  writeFixture(path, std::string(versionOneCopies) + "DROP INDEX files_library_order;" +
                         "CREATE INDEX files_library_order ON files(" + ManifestSchema::libraryDay("") +
                         " DESC, src_name, quick_key) WHERE dest_path IS NOT NULL;");
  // Selects every column, so the rows below also check that the last two, which version 1 did not
  // have, are NULL after the upgrade.
  const std::string ordered = "SELECT * FROM copies ORDER BY quick_key, dest_id";
  {
    // The status reads it as it stands: the upgrade is left to a command
    // that writes, not to a refresh of the window.
    const auto before = fileio::readFile(path);
    // The version stays 1 and all six copies are readable: three of k1, two of k2 and one of
    // "gone". The byte comparison shows that no write came with the read.
    auto status = StateOpen::commandStatusManifestAt(path);
    ASSERT_TRUE(status);
    EXPECT_EQ(ManifestSql::rows(*status, "PRAGMA user_version")[0][0], "1");
    EXPECT_EQ(ManifestSql::rows(*status, "SELECT count(*) FROM copies")[0][0], "6");
    EXPECT_EQ(fileio::readFile(path), before);
  }
  auto m = openOk(path);
  ASSERT_TRUE(m);
  EXPECT_EQ(ManifestSql::rows(*m, "PRAGMA user_version")[0][0], std::to_string(ManifestSchema::version));
  EXPECT_EQ(ManifestSql::rows(*m, "PRAGMA freelist_count")[0][0], "0");  // the old table's pages given back
  // Reads the stored table text, because the rows alone would look the same in a table that keeps
  // a row id and a separate key index.
  EXPECT_NE(plainSql(path, "SELECT sql FROM sqlite_master WHERE name = 'copies'")[0].find(") WITHOUT ROWID"),
            std::string::npos);
  // "copies_verified" and "copies_dest" of version 1 must be gone. "copies_placed" existed then
  // too and stays under its name.
  EXPECT_EQ(objects(*m, "index"),
            (std::vector<std::string>{"copies_damaged", "copies_evicted", "copies_placed", "files_dest_path",
                                      "files_imported_at", "files_library_order", "files_unstamped",
                                      "library_marked_order_key", "library_tags_tag"}));
  // Every row kept; a digest equal to its file's is NULL, any other stays;
  // so is an archive path.
  EXPECT_EQ(ManifestSql::rows(*m, ordered),
            (std::vector<Manifest::Row>{
                {"gone", "m1", "/m/gone.JPG", "s9", "90", "v5", std::nullopt, std::nullopt},
                {"k1", "archive", std::nullopt, std::nullopt, "10", "v1", std::nullopt, std::nullopt},
                {"k1", "m1", "/m/1.JPG", std::nullopt, "10", "v2", std::nullopt, std::nullopt},
                {"k1", "m2", "/n/1.JPG", "other", "10", "v3", std::nullopt, std::nullopt},
                {"k2", "archive", "evicted:/arc/2.JPG", std::nullopt, "20", std::nullopt, std::nullopt, std::nullopt},
                {"k2", "m1", "/m/2.JPG", std::nullopt, "20", "v4", std::nullopt, std::nullopt}}));
  std::map<std::string, std::string> digests, paths;
  // allCopies puts back what the table leaves out: a NULL digest or archive path comes from the
  // file's row. The "-" would mark a digest that could not be filled in.
  for (const auto& c : m->allCopies()) {
    digests[c.quickKey + "/" + c.destId] = c.sha256.value_or("-");
    paths[c.quickKey + "/" + c.destId] = c.path;
  }
  // k1/m2 keeps "other" because it differs from its file's digest. k2/m1 had no digest in version
  // 1 and reads as s2. "gone" is absent here although its row is still in the table, as it has no
  // file.
  EXPECT_EQ(digests, (std::map<std::string, std::string>{{"k1/archive", "s1"},
                                                         {"k1/m1", "s1"},
                                                         {"k1/m2", "other"},
                                                         {"k2/archive", "s2"},
                                                         {"k2/m1", "s2"}}));
  // k1's archive path is stored as NULL and comes back from the file, while k2's "evicted:" path
  // is stored and comes back as written, not as the file's path.
  EXPECT_EQ(paths, (std::map<std::string, std::string>{{"k1/archive", "/arc/1.JPG"},
                                                       {"k1/m1", "/m/1.JPG"},
                                                       {"k1/m2", "/n/1.JPG"},
                                                       {"k2/archive", "evicted:/arc/2.JPG"},
                                                       {"k2/m1", "/m/2.JPG"}}));
  // What the old triggers kept is counted again from the rows.
  EXPECT_EQ(m->destVerifiedCount("m1"), 3);
  // k1 has verified copies on archive, m1 and m2. The count for m1 just above is by destination
  // instead: k1, k2 and "gone" each have a verified copy there, file row or not.
  EXPECT_EQ(m->verifiedDestinations("k1").size(), 3u);
  // The one evicted copy is k2's archive row, recognised by its "evicted:" path.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT n FROM manifest_counts WHERE kind = 'evicted'")[0][0], "1");
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT count(*) FROM sqlite_master WHERE name = 'census_verified'")[0][0], "0");
  // instr gives 0 when the text is not found. The index was replaced although one of the same name
  // existed, so the open compares more than names.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT instr(sql, 'quick_key') FROM sqlite_master"
                                  " WHERE name = 'files_library_order'")[0][0],
            "0");
  // The verified text joins ids, each with its length before it: "7:archive", "2:m1" and "2:m2"
  // make k1's value. k2's archive copy is unverified, which leaves "2:m1". HAVING drops groups
  // whose counts sum to zero, and "gone" belongs to no class without a file.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT verified, sum(n) FROM census_classes GROUP BY verified HAVING sum(n) <> 0 ORDER BY verified"),
            (std::vector<Manifest::Row>{{"2:m1", "1"}, {"7:archive2:m12:m2", "1"}}));
  const std::string upgraded = dump(*m);
  // Closes the connection so that the integrity check and the next open both start from what is on
  // disk.
  m.reset();
  EXPECT_EQ(plainSql(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  auto again = openOk(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(dump(*again), upgraded);
}

// Damages a trigger between two imports, so that the second is not counted as it is written, and
// expects the next open to notice and count from the rows.
TEST(ManifestSchema, CountsWhoseTriggerIsMissingOrDifferentAreCountedAgain) {
  // A trigger of the same name that does something else keeps nothing: its
  // counts are as stale as those of a missing one.
  const struct {
    const char* name;
    // Null leaves the trigger out altogether. A replacement does a harmless SELECT, so inserts
    // still succeed but the kept numbers fall behind.
    const char* replacement;  // none: dropped
  } cases[] = {
      {"counts_files_in", "CREATE TRIGGER counts_files_in AFTER INSERT ON files BEGIN\nSELECT 1;\nEND"},
      {"counts_files_in", nullptr},
      {"library_days_file_in", "CREATE TRIGGER library_days_file_in AFTER INSERT ON files BEGIN\nSELECT 1;\nEND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.replacement ? " changed" : " dropped"));
    testing::TempDir dir;
    const std::string path = dir / "manifest.db";
    {
      auto m = openOk(path);
      ASSERT_TRUE(m);
      ASSERT_TRUE(m->recordImport({"a", "s", 5, "a.jpg", "/arc/2024-01-01/a.jpg", "2024-01-01T00:00:00",
                                   "v", std::nullopt, std::nullopt})
                      .ok());
      // Needed in both kinds of case: a trigger of the same name cannot be created while the old
      // one is there.
      ASSERT_TRUE(ManifestSql::run(*m, std::string("DROP TRIGGER ") + c.name).ok());
      if (c.replacement) {
        ASSERT_TRUE(ManifestSql::run(*m, c.replacement).ok());
      }
      // Arrives after the trigger was changed, on a later day than the first file. It thus has to
      // show up in the file count, the byte sum and the list of days alike.
      ASSERT_TRUE(m->recordImport({"b", "s", 7, "b.jpg", "/arc/2024-01-02/b.jpg", "2024-01-02T00:00:00",
                                   "v", std::nullopt, std::nullopt})
                      .ok());
    }
    // The first connection has closed at the end of its block, so this open is what must restore
    // the trigger and the numbers.
    auto m = openOk(path);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->stats().files, 2);
    // 5 from the first import and 7 from the second. Counting the second alone, or adding a
    // recount to the old total, would give another sum.
    EXPECT_EQ(m->stats().bytes, 12);
    EXPECT_EQ(m->libraryDays("photos").size(), 2u);
  }
}

// Covers what a writer unaware of "ext" and "day_folder" can leave behind: both unset on a new
// row, and either one outdated on a changed row.
TEST(ManifestSchema, RowsAnotherToolWritesGetTheirStoredFactsAtTheNextOpen) {
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  {
    auto m = openOk(path);
    ASSERT_TRUE(m);
    for (const char* key : {"a", "b", "c"}) {
      // All three start on the same day with the same extension, so each later difference comes
      // from the plain SQL. c is left untouched as the control.
      ASSERT_TRUE(m->recordImport({key, "s", 1, std::string(key) + ".jpg",
                                   "/arc/2024-01-01/" + std::string(key) + ".jpg", "2024-06-01T00:00:00", "v",
                                   std::nullopt, std::nullopt})
                      .ok());
    }
  }
  // As the sqlite3 shell writes: a new row without the stored facts, a
  // move to another day and a rename within the same day, neither of which
  // sets them.
  EXPECT_TRUE(plainSql(path,
                       "INSERT INTO files (quick_key, size, src_name, dest_path, imported_at)"
                       " VALUES ('d', 1, 'd.MOV', '/arc/2024-02-02/d.MOV', '2024-06-01T00:00:00');"
                       "UPDATE files SET dest_path = '/arc/2023-12-31/a.jpg' WHERE quick_key = 'a';"
                       "UPDATE files SET src_name = 'b.heic', dest_path = '/arc/2024-01-01/b.heic'"
                       " WHERE quick_key = 'b'")
                  .empty());
  auto m = openOk(path);
  ASSERT_TRUE(m);
  // a has a new day and its old extension, b a new extension on its old day, d both, with "MOV" in
  // lower case. Looking at the day alone would overlook b, which stays in the same folder.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT quick_key, ext, day_folder FROM files ORDER BY quick_key"),
            (std::vector<Manifest::Row>{
                {"a", "jpg", "2023-12-31"}, {"b", "heic", "2024-01-01"}, {"c", "jpg", "2024-01-01"},
                {"d", "mov", "2024-02-02"}}));
  std::vector<std::pair<std::string, int64_t>> days;
  // b and c share 2024-01-01, which therefore counts 2, and a has moved out to 2023-12-31. d
  // counts in this view although it is a ".MOV". The imports' own day in June appears nowhere, as
  // each path has a day folder.
  for (const auto& d : m->libraryDays("photos")) days.emplace_back(d.day, d.photos);
  EXPECT_EQ(days, (std::vector<std::pair<std::string, int64_t>>{
                      {"2024-02-02", 1}, {"2024-01-01", 2}, {"2023-12-31", 1}}));
  // The changes from outside must not leave the manifest without its kept census after the open.
  EXPECT_TRUE(m->keepsCensus());
}

// A drive copy stores no digest of its own while it holds its file's, nor
// the archive copy its path; when the file's row takes another digest or
// path or goes, by the engine or by another tool, each copy keeps the digest
// it was proven with and the place it was proven at.
TEST(ManifestSchema, ACopyKeepsItsDigestAndPathWhenItsFilesRowChanges) {
  // 64 characters, the length of a SHA-256 digest in hex, and digits that occur in one.
  const std::string proven(64, 'a');
  const std::string other(64, 'b');
  struct Case {
    const char* name;
    // Receives the open manifest and the file's path, so a case can act through the engine or
    // through a connection of another tool while the engine's stays open. A fatal check inside
    // ends the case's function, not the test.
    std::function<void(Manifest&, const std::string&)> change;
  };
  const Case cases[] = {
      {"imported again with other bytes",
       [&](Manifest& m, const std::string&) {
         // Same key and same path with another digest: the archive copy's place stays, but the
         // drive's copy must no longer borrow its digest from the file.
         ASSERT_TRUE(m.recordImport({"k", other, 3, "k.jpg", "/arc/2024-01-01/k.jpg", "2024-06-02T00:00:00", "v",
                                     std::nullopt, std::nullopt})
                         .ok());
       }},
      {"digest changed by the shell",
       [&](Manifest&, const std::string& path) {
         EXPECT_TRUE(plainSql(path, "UPDATE files SET sha256 = '" + other + "' WHERE quick_key = 'k'").empty());
       }},
      {"row deleted by the shell",
       [&](Manifest&, const std::string& path) {
         // Leaves nothing to borrow from: both the drive copy's digest and the archive copy's path
         // have to be written into their rows before the file's row is gone.
         EXPECT_TRUE(plainSql(path, "DELETE FROM files WHERE quick_key = 'k'").empty());
       }},
      {"path changed by the shell",
       [&](Manifest&, const std::string& path) {
         EXPECT_TRUE(plainSql(path, "UPDATE files SET dest_path = '/arc/x/k.jpg' WHERE quick_key = 'k'").empty());
       }},
      {"row replaced by the shell",
       [&](Manifest&, const std::string& path) {
         // By default SQLite removes the replaced row without firing delete triggers, so the old
         // digest and path must be saved by another way than on a plain delete. Both values change
         // here at once.
         EXPECT_TRUE(plainSql(path, "INSERT OR REPLACE INTO files (quick_key, sha256, size, src_name, dest_path,"
                                    " imported_at) VALUES ('k', '" + other + "', 3, 'k.jpg', '/arc/x/k.jpg', 't')")
                         .empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir / "manifest.db";
    auto m = openOk(path);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->recordImport({"k", proven, 3, "k.jpg", "/arc/2024-01-01/k.jpg", "2024-06-01T00:00:00", "v",
                                 std::nullopt, std::nullopt})
                    .ok());
    // The digest is passed in full yet stored as NULL, since it equals the one of the file. This
    // sets up the state that each change then puts to the test.
    ASSERT_TRUE(m->recordCopy({"k", "drive1", "/drv/2024-01-01/k.jpg", proven, 3, "v"}).ok());
    ASSERT_EQ(ManifestSql::rows(*m, "SELECT dest_id, path, sha256 FROM copies ORDER BY dest_id"),
              (std::vector<Manifest::Row>{{"archive", std::nullopt, std::nullopt},
                                          {"drive1", "/drv/2024-01-01/k.jpg", std::nullopt}}))
        << "the file's own digest and path are not stored twice";

    c.change(*m, path);
    // Reads the digest as a reader would: the copy's own, else its file's. The LEFT JOIN keeps the
    // copy when the file's row was deleted. Had nothing been saved, the cases with a new digest
    // would give that one here, and the deletion NULL.
    EXPECT_EQ(ManifestSql::rows(*m, "SELECT COALESCE(c.sha256, f.sha256) FROM copies c"
                                    " LEFT JOIN files f USING (quick_key) WHERE c.dest_id = 'drive1'"),
              (std::vector<Manifest::Row>{{proven}}));
    // The archive copy must still be at its first path, also in the cases that put "/arc/x/k.jpg"
    // into the file's row; the drive's path is stored in its own row throughout.
    EXPECT_EQ(ManifestLookups::copyPlaces(*m, "k"),
              (std::vector<std::pair<std::string, std::string>>{{"archive", "/arc/2024-01-01/k.jpg"},
                                                                {"drive1", "/drv/2024-01-01/k.jpg"}}));
  }
}

TEST(ManifestSchema, CameraTableExistsOnlyAfterFirstUse) {
  testing::TempDir dir;
  auto m = openOk(dir / "manifest.db");
  ASSERT_TRUE(m);
  EXPECT_TRUE(columnsOf(*m, "camera_files").empty());
  // Creates the table on demand. The column list below shows all four key columns in order, so the
  // same name on another camera, in another folder or with another size is a separate entry.
  m->ensureCameraTable();
  m->ensureCameraTable();  // a second call changes nothing
  EXPECT_EQ(columnsOf(*m, "camera_files"), (std::vector<Column>{{"camera", "TEXT", true, 1},
                                                                {"folder", "TEXT", true, 2},
                                                                {"name", "TEXT", true, 3},
                                                                {"size_kb", "INTEGER", true, 4},
                                                                {"seen_at", "TEXT", true, 0}}));
}

// A version-2 file: "copies" already in key order but every archive path
// written out, each key's verified ids still kept in a table of their own.
TEST(ManifestSchema, AVersionTwoFileGivesBackWhatItNoLongerKeeps) {
  // Puts back the tables as version 2 had them, with rows that no longer fit, and checks that one
  // open converts them, drops what is obsolete and shrinks the file.
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  {
    auto m = openOk(path);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->recordImport({"k1", "s1", 10, "A.JPG", "/arc/A.JPG", "t1", "v1", std::nullopt, std::nullopt})
                    .ok());
  }
  // Dropping "copies" takes its indexes and triggers along. The m1 copy gets the same path text as
  // the file on purpose, and an ordinary table accepts the rating whose key is NULL. The 5000 rows
  // of 73 characters each, about 365,000 in all, fill many pages that dropping their table sets
  // free.
  writeFixture(path,
               "DROP TABLE copies;"
               "CREATE TABLE copies (quick_key TEXT NOT NULL, dest_id TEXT NOT NULL, path TEXT NOT NULL,"
               " sha256 TEXT, size INTEGER, verified_at TEXT, PRIMARY KEY (quick_key, dest_id)) WITHOUT ROWID;"
               "INSERT INTO copies VALUES ('k1', 'archive', '/arc/A.JPG', NULL, 10, 'v1'),"
               " ('k1', 'm1', '/arc/A.JPG', NULL, 10, 'v2');"
               "DROP TABLE library_ratings;"
               "CREATE TABLE library_ratings (quick_key TEXT PRIMARY KEY, rating INTEGER, pick INTEGER);"
               "INSERT INTO library_ratings VALUES ('k1', 4, 1), (NULL, 2, NULL);"
               "CREATE TABLE camera_files (camera TEXT NOT NULL, folder TEXT NOT NULL, name TEXT NOT NULL,"
               " size_kb INTEGER NOT NULL, seen_at TEXT NOT NULL, PRIMARY KEY (camera, folder, name, size_kb));"
               "INSERT INTO camera_files VALUES ('cam', 'DCIM/100', 'A.JPG', 10, 't');"
               "CREATE TABLE census_verified (quick_key TEXT NOT NULL PRIMARY KEY, ids TEXT NOT NULL) WITHOUT ROWID;"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
               " INSERT INTO census_verified SELECT printf('%064x', i), '7:archive' FROM n;"
               "PRAGMA user_version = 2;");
  auto m = openOk(path);
  ASSERT_TRUE(m);
  EXPECT_EQ(ManifestSql::rows(*m, "PRAGMA user_version")[0][0], std::to_string(ManifestSchema::version));
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT count(*) FROM sqlite_master WHERE name = 'census_verified'")[0][0], "0");
  // Dropping a table moves its pages to the free list and leaves the file as large as before. Zero
  // shows that those pages were given back.
  EXPECT_EQ(ManifestSql::rows(*m, "PRAGMA freelist_count")[0][0], "0");
  // The archive copy's path is its file's; a drive's stays whatever it is.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT dest_id, path FROM copies ORDER BY dest_id"),
            (std::vector<Manifest::Row>{{"archive", std::nullopt}, {"m1", "/arc/A.JPG"}}));
  // Both copies read the same path, the archive one through the file's row and the drive's from
  // its own, so leaving out the first loses nothing.
  EXPECT_EQ(ManifestLookups::copyPlaces(*m, "k1"),
            (std::vector<std::pair<std::string, std::string>>{{"archive", "/arc/A.JPG"}, {"m1", "/arc/A.JPG"}}));
  // The m1 row was inserted after its table's triggers were gone, so 1 can come only from a count
  // of the rows at this open.
  EXPECT_EQ(m->destVerifiedCount("m1"), 1);
  // Ratings and files seen on cameras are kept by their key alone; a rating
  // without one rates nothing.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT * FROM library_ratings"), (std::vector<Manifest::Row>{{"k1", "4", "1"}}));
  // Rewriting the table must carry its rows along: losing them would make files already seen on a
  // camera look new.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT * FROM camera_files"),
            (std::vector<Manifest::Row>{{"cam", "DCIM/100", "A.JPG", "10", "t"}}));
  // The same row through the engine's own lookup, with the size as a number.
  EXPECT_TRUE(m->cameraSeen("cam", "DCIM/100", "A.JPG", 10));
  for (const char* table : {"library_ratings", "camera_files"}) {
    // Looks at the stored text for the key-ordered form, read over a plain connection while the
    // engine's is still open.
    EXPECT_NE(plainSql(path, "SELECT sql FROM sqlite_master WHERE name = '" + std::string(table) + "'")[0].find(
                  ") WITHOUT ROWID"),
              std::string::npos)
        << table;
  }
}

// A version-3 file: "copies" without the columns that say a copy was found
// damaged, and counts kept by triggers that a REPLACE of another tool's
// connection led astray. The status reads it as it stands, writing nothing;
// the next open that writes adds the columns and the triggers and counts
// again, without rewriting the whole file.
TEST(ManifestSchema, AVersionThreeFileGainsTheDamageColumnsAndCountsThatSurviveAReplace) {
  // Builds a current file, strips it to version 3 and lets a REPLACE upset its counts. It is then
  // read without an upgrade, upgraded, and finally used through the new damage columns.
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  {
    auto m = openOk(path);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->recordImport({"k1", "s1", 10, "A.JPG", "/arc/2024-01-01/A.JPG", "2024-01-01T10:00:00", "v1",
                                 std::nullopt, std::nullopt})
                    .ok());
    ASSERT_TRUE(m->recordCopy({"k1", "m1", "/m/A.JPG", std::nullopt, 10, "v2"}).ok());
  }
  // The index goes first because SQLite refuses to drop a column that an index uses.
  std::string back = "DROP INDEX copies_damaged; ALTER TABLE copies DROP COLUMN damaged_at;"
                     " ALTER TABLE copies DROP COLUMN damage;";
  // Trigger names are read from the file, not listed here, so one added later with the same ending
  // is removed as well. The same holds for the tables in the next loop.
  for (const auto& name : plainSql(path, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND"
                                         " name LIKE '%replaced'")) {
    back += " DROP TRIGGER " + name + ";";
  }
  for (const auto& name : plainSql(path, "SELECT name FROM sqlite_master WHERE name LIKE 'replaced_%'")) {
    back += " DROP TABLE " + name + ";";
  }
  // What the other tool did: the drive's copy written again, the counts
  // of version 3 keeping the old row as well.
  writeFixture(path, back + " PRAGMA user_version = 3; REPLACE INTO copies (quick_key, dest_id, path, size,"
                            " verified_at) VALUES ('k1', 'm1', '/m/A.JPG', 10, 'v3');");
  {
    const auto before = fileio::readFile(path);
    auto status = StateOpen::commandStatusManifestAt(path);
    ASSERT_TRUE(status);
    EXPECT_EQ(ManifestSql::rows(*status, "PRAGMA user_version")[0][0], "3");
    // Version 3 has no column to say a copy is damaged. The query must then answer with an empty
    // list, not with an error about an unknown column.
    EXPECT_TRUE(status->damagedCopies().empty());
    // Read as it stands, not upgraded: version 3 had no triggers for a
    // replaced row, and needs none to be read.
    EXPECT_TRUE(ManifestSchema::olderRecords(ManifestSql::connection(*status)));
    // Guards the status path: adding columns or counting again at this point would change the
    // bytes.
    EXPECT_EQ(fileio::readFile(path), before);
  }
  auto m = openOk(path);
  ASSERT_TRUE(m);
  EXPECT_EQ(ManifestSql::rows(*m, "PRAGMA user_version")[0][0], std::to_string(ManifestSchema::version));
  const auto columns = columnNames(*m, "copies");
  // The last two columns are compared, since ALTER TABLE appends. A new file has them in the same
  // place, so both kinds of file share one column order.
  EXPECT_EQ(std::vector<std::string>(columns.end() - 2, columns.end()),
            (std::vector<std::string>{"damaged_at", "damage"}));
  // One row for m1 is left after the REPLACE, so the count is 1. Adding the new row without taking
  // out the old one would have made it 2.
  EXPECT_EQ(m->destVerifiedCount("m1"), 1);
  ASSERT_TRUE(m->markCopyDamaged("k1", "m1", "2024-06-01T10:00:00", "other bytes").ok());
  // A copy marked as damaged stops counting as verified at once, without another open, so the
  // upgraded file's kept count follows the new column.
  EXPECT_EQ(m->destVerifiedCount("m1"), 0);
  EXPECT_EQ(m->damagedCopies().size(), 1u);
}

}  // namespace
}  // namespace qf
