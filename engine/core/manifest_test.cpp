/*
 * Tests the manifest's general behaviour on real database files in temporary directories: running
 * statements, transactions, the meta table, snapshots, how connections are opened, and the parsing
 * of integers. Most tests open a Manifest through openOk, act through its methods or ManifestSql,
 * and read the tables back as rows of optional text. The locking tests open a second connection on
 * the same file and take turns in one thread, so the order of their lines is what they test. Error
 * texts are compared whole, since callers are given SQLite's own message.
 */
#include "engine/core/manifest.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/manifest_sql.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using Row = Manifest::Row;

// A failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller gets null then and must check the pointer before using it.
std::unique_ptr<Manifest> openOk(const std::string& path) {
  auto opened = Manifest::open(path);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().describe());
  return opened.ok() ? std::move(opened).value() : nullptr;
}

// An import with its fields made from the key and name: "k1" and "A.JPG" give "sha-k1" and
// "/arc/A.JPG". The paths are only text; no file is created for them.
Manifest::ImportRecord importOf(const std::string& key, const std::string& srcName) {
  return {key, "sha-" + key, 1000, srcName, "/arc/" + srcName, "2024-05-01T10:00:00.000000",
          std::nullopt, std::nullopt, std::nullopt};
}

TEST(ManifestError, PrintsCaseNameAndQuotedPayload) {
  struct Case {
    ManifestError error;
    std::string printed;
  } cases[] = {
      {ManifestError::sql("no such table: x"), R"(sql("no such table: x"))"},
      {ManifestError::sql("backup failed"), R"(sql("backup failed"))"},
      {ManifestError::cannotOpen("/no/such/dir/manifest.db"),
       R"(cannotOpen("/no/such/dir/manifest.db"))"},
      {ManifestError::sql(R"(near "x": syntax error)"), R"(sql("near \"x\": syntax error"))"},
      {ManifestError::cannotOpen(R"(C:\dir\"q".db)"), R"(cannotOpen("C:\\dir\\\"q\".db"))"},
      {ManifestError::sql(""), R"(sql(""))"},
  };
  // The payload is printed in quotes with its own quotes and backslashes escaped, so it can be
  // told where the text ends; an empty one still shows its quotes.
  for (const auto& c : cases) EXPECT_EQ(c.error.describe(), c.printed);
}

TEST(ManifestGeneral, RunPublicSucceedsOnlyWhenTheStatementCompletes) {
  testing::TempDir dir;
  auto m = openOk(dir / "manifest.db");
  ASSERT_TRUE(m);
  // The cases share one database and depend on their order: the first stores 'a', which makes the
  // third yield a row and fail.
  struct Case {
    const char* sql;
    bool ok;
  } cases[] = {
      {"INSERT INTO meta (key, value) VALUES ('a', '1')", true},
      {"SELECT value FROM meta WHERE key='nothing'", true},  // no row: completes
      {"SELECT value FROM meta WHERE key='a'", false},        // yields a row: fails
      {"INSERT INTO nowhere VALUES (1)", false},
      {"   ", false},  // no statement at all
  };
  for (const auto& c : cases) {
    auto done = ManifestSql::run(*m, c.sql);
    EXPECT_EQ(done.ok(), c.ok) << c.sql;
    if (!done.ok()) {
      EXPECT_EQ(done.error().kind, ManifestError::Kind::sql) << c.sql;
    }
  }
  auto missing = ManifestSql::run(*m, "INSERT INTO nowhere VALUES (1)");
  EXPECT_EQ(missing.error(), ManifestError::sql("no such table: nowhere"));
  // More parameters than places is a caller's mistake, not a silent NULL.
  EXPECT_FALSE(ManifestSql::run(*m, "INSERT INTO meta (key, value) VALUES (?, 'x')", {"k", "extra"}).ok());
}

TEST(ManifestGeneral, RunPublicCarriesCallerTransactions) {
  testing::TempDir dir;
  auto m = openOk(dir / "manifest.db");
  ASSERT_TRUE(m);
  // The transaction is the caller's: metaSet must neither begin nor commit one of its own, or the
  // ROLLBACK would fail or have nothing to undo.
  ASSERT_TRUE(ManifestSql::run(*m, "BEGIN").ok());
  ASSERT_TRUE(m->metaSet("k", "v").ok());
  ASSERT_TRUE(ManifestSql::run(*m, "ROLLBACK").ok());
  EXPECT_EQ(m->metaGet("k"), std::nullopt);
}

// A reader's read transaction holds the read lock from its start: it sees
// the state committed before it, keeps a writer from committing until it
// ends, and, when a writer holds the file, fails at once with no
// transaction left open.
TEST(ManifestGeneral, BeginReadHoldsTheReadLockFromItsStart) {
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  auto m = openOk(path);
  ASSERT_TRUE(m);
  // No waiting: one thread plays both sides, so a reader that waited for a lock could never see it
  // released.
  auto opened = Manifest::openReader(path, std::chrono::milliseconds(0));
  ASSERT_TRUE(opened.ok());
  auto& reader = *opened.value();

  // An immediate transaction takes the write lock but still lets readers in until it commits.
  ASSERT_TRUE(m->beginImmediate().ok());
  ASSERT_TRUE(m->metaSet("k", "v").ok());
  ASSERT_TRUE(reader.beginRead().ok());
  EXPECT_FALSE(m->commit().ok()) << "the reader's lock holds the commit back";
  EXPECT_EQ(reader.metaGet("k"), std::nullopt);
  ASSERT_TRUE(reader.commit().ok());
  // A commit refused because of a reader leaves its transaction open, so the same commit can be
  // tried again once the reader has ended, and "k" is not lost.
  ASSERT_TRUE(m->commit().ok());
  ASSERT_TRUE(reader.beginRead().ok());
  EXPECT_EQ(reader.metaGet("k"), "v");
  ASSERT_TRUE(reader.commit().ok());

  // Unlike the immediate transaction above, an exclusive one keeps readers out from its start.
  ASSERT_TRUE(ManifestSql::run(*m, "BEGIN EXCLUSIVE").ok());
  EXPECT_FALSE(reader.beginRead().ok());
  ASSERT_TRUE(m->rollback().ok());
  // Had the failed call left a transaction open, this one would fail, as SQLite does not nest
  // BEGIN.
  EXPECT_TRUE(reader.beginRead().ok()) << "no transaction was left open";
  EXPECT_TRUE(reader.commit().ok());
}

TEST(ManifestGeneral, QueryRowsKeepsNullApartFromEmptyAndNeverFails) {
  testing::TempDir dir;
  auto m = openOk(dir / "manifest.db");
  ASSERT_TRUE(m);
  // A query that fails looks the same as one without rows, so an empty result does not prove that
  // the query ran.
  EXPECT_TRUE(ManifestSql::rows(*m, "SELEKT nonsense").empty());
  EXPECT_TRUE(ManifestSql::rows(*m, "SELECT * FROM no_such_table").empty());
  // Every value comes back as text, so the number 42 reads "42"; only NULL is an absent value, and
  // an absent parameter is bound as NULL.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT NULL, '', 42, ?, ?", {std::nullopt, "p"}),
            (std::vector<Row>{{std::nullopt, "", "42", std::nullopt, "p"}}));
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT 1 WHERE 0"), std::vector<Row>{});
}

TEST(ManifestGeneral, ExecRunsSeveralStatementsAndReportsSqliteMessage) {
  testing::TempDir dir;
  auto m = openOk(dir / "manifest.db");
  ASSERT_TRUE(m);
  EXPECT_TRUE(ManifestSql::exec(*m, "CREATE TABLE t1 (a); CREATE TABLE t2 (b); DROP TABLE IF EXISTS t3").ok());
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('t1','t2')")[0][0], "2");
  // The same table was missing above too, where IF EXISTS made that a success.
  auto failed = ManifestSql::exec(*m, "DROP TABLE t3");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), ManifestError::sql("no such table: t3"));
}

TEST(ManifestGeneral, MetaGetAndSet) {
  testing::TempDir dir;
  auto m = openOk(dir / "manifest.db");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->metaGet("cloud_enabled_at"), std::nullopt);
  ASSERT_TRUE(m->metaSet("cloud_enabled_at", "2024-01-01T00:00:00.000000").ok());
  ASSERT_TRUE(m->metaSet("cloud_enabled_at", "2024-02-02T00:00:00.000000").ok());
  EXPECT_EQ(m->metaGet("cloud_enabled_at"), "2024-02-02T00:00:00.000000");
  // One row in all: the second set replaced the first, and opening a new database left no meta row
  // of its own.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT COUNT(*) FROM meta")[0][0], "1");
  ASSERT_TRUE(m->metaSet("staging_no_room", "").ok());
  EXPECT_EQ(m->metaGet("staging_no_room"), "");
  ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO meta (key, value) VALUES ('nulled', NULL)").ok());
  // A stored NULL reads as if the key were absent, while the empty text above reads as present.
  EXPECT_EQ(m->metaGet("nulled"), std::nullopt);
}

TEST(ManifestGeneral, OutsideValuesAreStoredVerbatim) {
  testing::TempDir dir;
  auto m = openOk(dir / "manifest.db");
  ASSERT_TRUE(m);
  // Texts that would change a statement if they were pasted into it, a lone parameter mark, and
  // non-ASCII text. The one with a NUL byte needs its length of 10: built from the literal alone
  // it would end after "nul".
  const std::string values[] = {
      "'; DROP TABLE files; --",
      "Robert'); DELETE FROM copies WHERE ('1'='1",
      "?",
      std::string("nul\0inside", 10),
      "café 写真 \"quoted\" \\ back",
  };
  int n = 0;
  for (const auto& v : values) {
    const std::string key = "k" + std::to_string(n++);
    ASSERT_TRUE(m->metaSet(v, v).ok());
    EXPECT_EQ(m->metaGet(v), v);
    // The same text goes into each text field that is read back below, so one pass checks them
    // all; the one absent field is not selected.
    ASSERT_TRUE(m->recordImport({key, v, 1, v, v, v, v, std::nullopt, v}).ok());
    EXPECT_EQ(ManifestSql::rows(*m, "SELECT sha256, src_name, dest_path, imported_at, verified_at, album"
                           " FROM files WHERE quick_key=?",
                           {key}),
              (std::vector<Row>{{v, v, v, v, v, v}}));
    EXPECT_TRUE(m->knows(key));
  }
  // Five values, five files: none of the texts ran as SQL, or "files" would be gone or "copies"
  // emptied. The copies counted next come from recordImport itself, as nothing here calls
  // recordCopy.
  EXPECT_EQ(m->stats().files, 5);
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT COUNT(*) FROM copies")[0][0], "5");
}

TEST(ManifestSnapshot, CopyOpensWithTheSameRows) {
  testing::TempDir dir;
  auto m = openOk(dir / "manifest.db");
  ASSERT_TRUE(m);
  // One row each for files, copies, meta and sessions, so that no comparison below passes on two
  // empty tables.
  ASSERT_TRUE(m->recordImport(importOf("k1", "A.JPG")).ok());
  ASSERT_TRUE(m->recordCopy({"k1", "m1", "/media/user/B/A.JPG", std::nullopt, 1000, "v"}).ok());
  ASSERT_TRUE(m->metaSet("last_audit_at", "2024-05-02T00:00:00.000000").ok());
  ASSERT_TRUE(m->createSession("card", "EOS", "UUID-1").ok());

  // An existing database at the destination is replaced, not merged.
  const std::string dest = dir / "snap.db";
  {
    // The block closes this connection before the snapshot writes over its file.
    auto other = openOk(dest);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->recordImport(importOf("old", "OLD.JPG")).ok());
    ASSERT_TRUE(ManifestSql::exec(*other, "CREATE TABLE leftover (x)").ok());
  }
  ASSERT_TRUE(m->snapshot(dest).ok());

  auto copy = openOk(dest);
  ASSERT_TRUE(copy);
  for (const char* sql : {"SELECT * FROM files ORDER BY quick_key",
                          "SELECT * FROM copies ORDER BY quick_key, dest_id",
                          // The copy's first open notes how far its archive
                          // backfill has read; the rest of meta is the original's.
                          "SELECT * FROM meta WHERE key <> 'archive_backfill_rowid' ORDER BY key",
                          "SELECT * FROM sessions ORDER BY id",
                          "SELECT type, name, sql FROM sqlite_master ORDER BY name"}) {
    // The schema is compared as well, so the table "leftover" would show up here if the old
    // destination had been merged.
    EXPECT_EQ(ManifestSql::rows(*copy, sql), ManifestSql::rows(*m, sql)) << sql;
  }
  EXPECT_FALSE(copy->knows("old"));
}

TEST(ManifestSnapshot, Failures) {
  testing::TempDir dir;
  auto m = openOk(dir / "manifest.db");
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->recordImport(importOf("k1", "A.JPG")).ok());

  auto noFolder = m->snapshot(dir / "missing/snap.db");
  ASSERT_FALSE(noFolder.ok());
  // The folder is not created for the caller; the error names the destination that could not be
  // opened.
  EXPECT_EQ(noFolder.error(), ManifestError::cannotOpen(dir / "missing/snap.db"));

  // A destination locked by another connection: the copy cannot complete and
  // must not be reported as done.
  const std::string dest = dir / "busy.db";
  auto holder = openOk(dest);
  ASSERT_TRUE(holder);
  // Held until the ROLLBACK below, so the snapshot can open the destination but cannot write it.
  ASSERT_TRUE(ManifestSql::run(*holder, "BEGIN EXCLUSIVE").ok());
  auto busy = m->snapshot(dest);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), ManifestError::sql("database is locked"));
  ASSERT_TRUE(ManifestSql::run(*holder, "ROLLBACK").ok());
  // The refused snapshot left the destination as it was, without the source's row.
  EXPECT_FALSE(holder->knows("k1"));
  EXPECT_TRUE(m->knows("k1"));  // the live database is unchanged

  // The live database in the middle of another process's write: SQLite's
  // reason, not a fixed text.
  auto writer = openOk(dir / "manifest.db");
  // A second connection to the live file stands in for the other process; this time the source
  // cannot be read, while the destination is free.
  ASSERT_TRUE(writer);
  ASSERT_TRUE(ManifestSql::run(*writer, "BEGIN EXCLUSIVE").ok());
  auto locked = m->snapshot(dir / "copy.db");
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), ManifestError::sql("database is locked"));
  ASSERT_TRUE(ManifestSql::run(*writer, "ROLLBACK").ok());
}

TEST(ManifestHardening, SchemaTablesCannotBeRewrittenThroughTheManifest) {
  testing::TempDir dir;
  auto m = openOk(dir / "manifest.db");
  ASSERT_TRUE(m);
  auto rewrite = ManifestSql::exec(*m,
      "PRAGMA writable_schema=ON;"
      "UPDATE sqlite_master SET sql='CREATE TABLE meta (x)' WHERE name='meta'");
  EXPECT_FALSE(rewrite.ok());
  EXPECT_TRUE(m->metaSet("still", "works").ok());
}

// Every open keeps SQLite's temporary files (statement journals, sorts) in
// memory: the records write nothing to the system's temporary folder.
TEST(ManifestConnection, OpensAreHardenedAndKeepTemporariesInMemory) {
  testing::TempDir dir;
  const std::string path = dir / "m.db";
  // Creates the file and closes it again, because the two read-only ways of opening below cannot
  // create one.
  ASSERT_TRUE(openOk(path));
  for (auto access : {ManifestConnection::Access::readWriteCreate,
                      ManifestConnection::Access::readOnly,
                      ManifestConnection::Access::readOnlyImmutable}) {
    auto db = ManifestConnection::open(path, access);
    ASSERT_TRUE(db.ok());
    int defensive = -1;
    int trusted = -1;
    // A negative argument asks for the setting without changing it. The variables start at -1, so
    // a call that wrote nothing could not pass for a 0 or a 1.
    sqlite3_db_config(db.value().get(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    sqlite3_db_config(db.value().get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted);
    EXPECT_EQ(defensive, 1);
    EXPECT_EQ(trusted, 0);
    EXPECT_EQ(ManifestConnection::queryRows(db.value().get(), "PRAGMA temp_store"),
              (std::vector<Row>{{"2"}}));  // MEMORY
  }
}

TEST(ManifestConnection, ReadOnlyOpensReadAndNeverWrite) {
  testing::TempDir dir;
  // Characters that mean something in a URI must still name this very file.
  const std::string path = dir / "odd name?#%&=.db";
  {
    // Written and closed before the read-only opens, which must find the row in this same file. An
    // unescaped "?" or "#" would cut the name short in a URI.
    auto m = openOk(path);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->recordImport(importOf("k1", "A.JPG")).ok());
  }
  for (auto access :
       {ManifestConnection::Access::readOnly, ManifestConnection::Access::readOnlyImmutable}) {
    auto db = ManifestConnection::open(path, access);
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(ManifestConnection::queryRows(db.value().get(), "SELECT quick_key FROM files"),
              (std::vector<Row>{{"k1"}}));
    auto write = ManifestConnection::run(db.value().get(), "DELETE FROM files");
    ASSERT_FALSE(write.ok());
    // The write is refused by SQLite when it runs; opening and reading worked before it.
    EXPECT_EQ(write.error(), ManifestError::sql("attempt to write a readonly database"));
  }
  // Opening a missing file for reading must fail and must not leave an empty database behind.
  EXPECT_FALSE(
      ManifestConnection::open(dir / "absent.db", ManifestConnection::Access::readOnly).ok());
  EXPECT_FALSE(fileio::exists(dir / "absent.db"));
}

TEST(ManifestConnection, ImmutableUriEscapesEverythingButPlainPathCharacters) {
  // Slashes stay, since they separate the folders. The others are escaped byte by byte: a bare "?"
  // would start the query, "#" the fragment and "%" an escape.
  EXPECT_EQ(ManifestConnection::immutableUri("/tmp/a b/c?d#e%f.db"),
            "file:///tmp/a%20b/c%3Fd%23e%25f.db?immutable=1");
  // The path is also made plain: "/x/./y/.." comes down to "/x". The two UTF-8 bytes of the
  // accented letter are escaped one at a time.
  EXPECT_EQ(ManifestConnection::immutableUri("/x/./y/../caf\xC3\xA9.db"),
            "file:///x/caf%C3%A9.db?immutable=1");
}

TEST(ManifestConnection, ParseIntegerAcceptsOnlyPlainDecimals) {
  struct Case {
    std::string text;
    std::optional<int64_t> value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  // The whole text must be one number: a single sign and leading zeros pass, spaces and other
  // notations do not. The limits are exact: 9223372036854775807 is the largest value, and one more
  // gives nothing instead of being clamped or wrapping round. The smallest value has no positive
  // counterpart, so reading its digits first and negating afterwards would overflow.
  for (const auto& c : cases) EXPECT_EQ(ManifestConnection::parseInteger(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace qf
