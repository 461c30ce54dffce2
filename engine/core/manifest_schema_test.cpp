#include "engine/core/manifest_schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// One column as PRAGMA table_info shows it: name, declared type, NOT NULL,
// position in the primary key (0 when not part of it).
struct Column {
  std::string name;
  std::string type;
  bool notNull;
  int pk;
  bool operator==(const Column&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Column& c) {
  return os << c.name << " " << c.type << (c.notNull ? " NOT NULL" : "") << " pk" << c.pk;
}

std::vector<Column> columnsOf(const Manifest& m, const std::string& table) {
  std::vector<Column> out;
  for (const auto& row : ManifestSql::rows(m, "PRAGMA table_info(" + table + ")")) {
    out.push_back({row[1].value_or(""), row[2].value_or(""), row[3].value_or("0") == "1",
                   std::stoi(row[5].value_or("0"))});
  }
  return out;
}

std::vector<std::string> columnNames(const Manifest& m, const std::string& table) {
  std::vector<std::string> out;
  for (const auto& c : columnsOf(m, table)) out.push_back(c.name);
  return out;
}

// Names of the schema objects of one type, without SQLite's own.
std::vector<std::string> objects(const Manifest& m, const std::string& type) {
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
  for (const auto& row : ManifestSql::rows(m, "SELECT type, name, sql FROM sqlite_master ORDER BY name")) {
    out += row[0].value_or("-") + "|" + row[1].value_or("-") + "|" + row[2].value_or("-") + "\n";
  }
  for (const auto& table : objects(m, "table")) {
    for (const auto& row : ManifestSql::rows(m, "SELECT * FROM " + table + " ORDER BY 1, 2")) {
      out += table + ":";
      for (const auto& v : row) out += " " + v.value_or("NULL");
      out += "\n";
    }
  }
  return out;
}

std::unique_ptr<Manifest> openOk(const std::string& path) {
  auto opened = Manifest::open(path);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().describe());
  return opened.ok() ? std::move(opened).value() : nullptr;
}

// Builds a database file with plain SQLite, as an older engine left it.
void writeFixture(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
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

TEST(ManifestSchema, FreshFileGetsExactlyTheTablesColumnsAndIndexes) {
  testing::TempDir dir;
  auto m = openOk(dir / "manifest.db");
  ASSERT_TRUE(m);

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
        {"album", "TEXT", false, 0}}},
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
        {"path", "TEXT", true, 0},
        {"sha256", "TEXT", false, 0},
        {"size", "INTEGER", false, 0},
        {"verified_at", "TEXT", false, 0}}},
      {"library_marks",
       {{"quick_key", "TEXT", false, 1},
        {"hidden_at", "TEXT", false, 0},
        {"deleted_at", "TEXT", false, 0},
        {"purged_at", "TEXT", false, 0},
        {"gphotos_listed_at", "TEXT", false, 0}}},
      {"library_tags",
       {{"quick_key", "TEXT", true, 1}, {"tag", "TEXT", true, 2}, {"added_at", "TEXT", false, 0}}},
      {"library_ratings",
       {{"quick_key", "TEXT", false, 1},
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
      {"library_day_counts",
       {{"day", "TEXT", true, 1}, {"views", "INTEGER", true, 2}, {"n", "INTEGER", true, 0}}},
      {"manifest_counts",
       {{"kind", "TEXT", true, 1},
        {"ident", "TEXT", true, 2},
        {"n", "INTEGER", true, 0},
        {"bytes", "INTEGER", true, 0}}},
      {"census_groups",
       {{"ext", "TEXT", true, 1},
        {"import_key", "TEXT", true, 2},
        {"capture_day", "TEXT", true, 3},
        {"flags", "INTEGER", true, 4},
        {"verified", "TEXT", true, 5},
        {"n", "INTEGER", true, 0}}},
      {"census_verified", {{"quick_key", "TEXT", true, 1}, {"ids", "TEXT", true, 0}}},
      {"library_tag_counts",
       {{"tag", "TEXT", true, 1}, {"listed", "INTEGER", true, 2}, {"views", "INTEGER", true, 3},
        {"pick", "INTEGER", true, 4}, {"stars", "INTEGER", true, 5}, {"n", "INTEGER", true, 0}}},
      {"library_year_counts",
       {{"year", "TEXT", true, 1}, {"views", "INTEGER", true, 2}, {"n", "INTEGER", true, 0}}},
  };

  std::vector<std::string> expectedTables;
  for (const auto& [table, columns] : expected) {
    expectedTables.push_back(table);
    EXPECT_EQ(columnsOf(*m, table), columns) << table;
  }
  EXPECT_EQ(objects(*m, "table"), expectedTables);  // no "camera_files" until first use
  EXPECT_EQ(objects(*m, "index"),
            (std::vector<std::string>{"copies_dest", "copies_placed", "copies_verified", "files_dest_path",
                                      "files_imported_at", "files_library_order",
                                      "library_tags_tag"}));
  EXPECT_EQ(objects(*m, "trigger"),
            (std::vector<std::string>{"census_copy_change", "census_copy_in", "census_copy_out",
                                      "census_file_change", "census_file_in", "census_file_out",
                                      "census_marks_change", "census_marks_in", "census_marks_out",
                                      "census_verified_change", "census_verified_in",
                                      "census_verified_out", "counts_copies_change",
                                      "counts_copies_in", "counts_copies_out",
                                      "counts_files_change", "counts_files_in", "counts_files_out",
                                      "counts_marks_change", "counts_marks_in", "counts_marks_out",
                                      "library_days_file_change", "library_days_file_in",
                                      "library_days_file_out", "library_days_marks_change",
                                      "library_days_marks_in", "library_days_marks_out",
                                      "library_tag_counts_file_change", "library_tag_counts_file_in",
                                      "library_tag_counts_file_out", "library_tag_counts_marks_change",
                                      "library_tag_counts_marks_in", "library_tag_counts_marks_out",
                                      "library_tag_counts_rating_change", "library_tag_counts_rating_in",
                                      "library_tag_counts_rating_out", "library_tag_counts_tag_change",
                                      "library_tag_counts_tag_in", "library_tag_counts_tag_out",
                                      "library_years_day_change", "library_years_day_in",
                                      "library_years_day_out"}));
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT sql FROM sqlite_master WHERE name='files_dest_path'")[0][0],
            "CREATE INDEX files_dest_path ON files(dest_path)");
}

TEST(ManifestSchema, TagColumnsAreUniqueWithoutRegardToCase) {
  testing::TempDir dir;
  auto m = openOk(dir / "manifest.db");
  ASSERT_TRUE(m);
  struct Case {
    const char* insert;
    Manifest::Params first;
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
    ASSERT_FALSE(second.ok()) << c.insert;
    EXPECT_NE(second.error().payload.find("UNIQUE"), std::string::npos);
  }
}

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
    EXPECT_EQ(columnNames(*m, "files"),
              (std::vector<std::string>{"quick_key", "sha256", "size", "src_name", "dest_path",
                                        "imported_at", "verified_at", "session_id", "album"}));
    // The file with an archive path gained its "archive" copy; the other none.
    EXPECT_EQ(ManifestSql::rows(*m, "SELECT quick_key, dest_id, path, sha256, size, verified_at FROM copies"),
              (std::vector<Manifest::Row>{
                  {"k1", "archive", "/arc/A.JPG", "s1", "10", std::nullopt}}));
    EXPECT_EQ(objects(*m, "table").size(), 19u);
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
  again.reset();
  auto third = openOk(path);
  ASSERT_TRUE(third);
  EXPECT_EQ(ManifestSql::texts(*third, "SELECT quick_key FROM copies ORDER BY quick_key"),
            (std::vector<std::string>{"k3"}));
}

TEST(ManifestSchema, EachMissingColumnIsAddedAgainstTheColumnsFoundAtOpen) {
  const std::string base =
      "CREATE TABLE files (quick_key TEXT PRIMARY KEY, sha256 TEXT, size INTEGER NOT NULL,"
      " src_name TEXT NOT NULL, dest_path TEXT, imported_at TEXT NOT NULL";
  const std::vector<std::string> baseNames = {"quick_key", "sha256",    "size",
                                              "src_name",  "dest_path", "imported_at"};
  struct Case {
    std::string extra;                  // columns the old file already had
    std::vector<std::string> appended;  // the columns after the base ones, at the end
  } cases[] = {
      {"", {"verified_at", "session_id", "album"}},
      {", verified_at TEXT, session_id INTEGER", {"verified_at", "session_id", "album"}},
      {", album TEXT", {"album", "verified_at", "session_id"}},
      {", session_id INTEGER", {"session_id", "verified_at", "album"}},
      {", verified_at TEXT, session_id INTEGER, album TEXT", {"verified_at", "session_id", "album"}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string path = dir / "manifest.db";
    writeFixture(path, base + c.extra + ");");
    auto m = openOk(path);
    ASSERT_TRUE(m) << c.extra;
    std::vector<std::string> expected = baseNames;
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(columnNames(*m, "files"), expected) << c.extra;
  }
}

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
      ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO files (quick_key, sha256, size, src_name, dest_path,"
                               " imported_at, verified_at) VALUES (?,?,?,'n',?,'t',?)",
                               params)
                      .ok());
    }
    ASSERT_TRUE(m->recordCopy({"k2", "archive", "evicted:/arc/2.JPG", std::nullopt, 20, std::nullopt})
                    .ok());
    ASSERT_TRUE(m->recordCopy({"k1", "m1", "/media/user/B/1.JPG", "s1", 10, "v"}).ok());
  }
  auto m = openOk(path);
  ASSERT_TRUE(m);
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT quick_key, dest_id, path, sha256, size, verified_at FROM copies"
                         " ORDER BY quick_key, dest_id"),
            (std::vector<Manifest::Row>{
                {"k1", "archive", "/arc/1.JPG", "s1", "10", "2024-03-01T10:00:00.000000"},
                {"k1", "m1", "/media/user/B/1.JPG", "s1", "10", "v"},
                {"k2", "archive", "evicted:/arc/2.JPG", std::nullopt, "20", std::nullopt}}));
}

TEST(ManifestSchema, OpenFailures) {
  testing::TempDir dir;
  {
    auto missingFolder = Manifest::open(dir / "no/such/folder/manifest.db");
    ASSERT_FALSE(missingFolder.ok());
    EXPECT_EQ(missingFolder.error(), ManifestError::cannotOpen(dir / "no/such/folder/manifest.db"));
  }
  {
    const std::string text = dir.write("notes.txt", std::string(2048, 'x'));
    auto notADatabase = Manifest::open(text);
    ASSERT_FALSE(notADatabase.ok());
    EXPECT_EQ(notADatabase.error(), ManifestError::sql("file is not a database"));
    EXPECT_EQ(fileio::readFile(text), std::string(2048, 'x'));
  }
  {
    // Another process's write transaction: no waiting, the open fails at once.
    const std::string path = dir / "locked.db";
    auto holder = openOk(path);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(ManifestSql::run(*holder, "BEGIN IMMEDIATE").ok());
    auto blocked = Manifest::open(path);
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(), ManifestError::sql("database is locked"));
    ASSERT_TRUE(ManifestSql::run(*holder, "COMMIT").ok());
    EXPECT_TRUE(Manifest::open(path).ok());
  }
  {
    // A statement late in the schema fails (a table holds an index's name):
    // the columns and tables added before it are rolled back with it, so the
    // file is exactly as the older engine left it.
    const std::string path = dir / "clash.db";
    writeFixture(path, std::string(oldTables) +
                           "CREATE TABLE library_tags_tag (x);"
                           "INSERT INTO files VALUES ('k1', 's1', 10, 'A.JPG', '/arc/A.JPG', 't');");
    const auto before = fileio::readFile(path);
    auto clash = Manifest::open(path);
    ASSERT_FALSE(clash.ok());
    EXPECT_NE(clash.error().payload.find("library_tags_tag"), std::string::npos)
        << clash.error().describe();
    EXPECT_EQ(fileio::readFile(path), before);
  }
}

TEST(ManifestSchema, CameraTableExistsOnlyAfterFirstUse) {
  testing::TempDir dir;
  auto m = openOk(dir / "manifest.db");
  ASSERT_TRUE(m);
  EXPECT_TRUE(columnsOf(*m, "camera_files").empty());
  m->ensureCameraTable();
  m->ensureCameraTable();  // a second call changes nothing
  EXPECT_EQ(columnsOf(*m, "camera_files"), (std::vector<Column>{{"camera", "TEXT", true, 1},
                                                                {"folder", "TEXT", true, 2},
                                                                {"name", "TEXT", true, 3},
                                                                {"size_kb", "INTEGER", true, 4},
                                                                {"seen_at", "TEXT", true, 0}}));
}

}  // namespace
}  // namespace qf
