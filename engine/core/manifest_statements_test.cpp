/*
 * Exercises the kept statements through a real SQLite connection: ManifestConnection's calls run
 * the same SQL texts again, and the tests judge by the rows, errors and open statements that
 * result. Each test gets a fresh database with the tables t and n. The last test also asks SQLite
 * itself which statements the connection still holds, and calls forget directly.
 */
#include "engine/core/manifest_statements.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine/core/manifest_connection.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using ManifestConnection::Row;

class ManifestStatementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = ManifestConnection::open(dir_ / "m.db",
                                           ManifestConnection::Access::readWriteCreate);
    ASSERT_TRUE(opened.ok());
    db = std::move(opened).value();
    ASSERT_TRUE(ManifestConnection::exec(db.get(), "CREATE TABLE t (v TEXT); CREATE TABLE n (c INTEGER)"));
  }
  std::vector<Row> rows(const std::string& sql) { return ManifestConnection::queryRows(db.get(), sql); }

  // Declared before db and so destroyed after it: the connection closes first.
  testing::TempDir dir_;
  ManifestConnection::Handle db;
};

TEST_F(ManifestStatementsTest, AKeptStatementComesBackWithoutItsValuesAndSeesANewTrigger) {
  const std::string insert = "INSERT INTO t (v) VALUES (?)";
  ASSERT_TRUE(ManifestConnection::run(db.get(), insert, {"a"}));
  // A trigger made after the statement was kept still fires for it.
  ASSERT_TRUE(ManifestConnection::exec(
      db.get(), "INSERT INTO n VALUES (0); CREATE TRIGGER count_t AFTER INSERT ON t BEGIN UPDATE n SET c = c + 1; END"));
  // No value this time: the row must read NULL, not an "a" left over from the first run.
  ASSERT_TRUE(ManifestConnection::run(db.get(), insert, {std::nullopt}));
  ASSERT_TRUE(ManifestConnection::run(db.get(), insert, {"c"}));
  EXPECT_EQ(rows("SELECT v FROM t ORDER BY rowid"), (std::vector<Row>{{"a"}, {std::nullopt}, {"c"}}));
  // Two, not three: "a" went in before the trigger existed.
  EXPECT_EQ(rows("SELECT c FROM n"), (std::vector<Row>{{"2"}}));
  // A failed write gives its statement back ready for the next.
  ASSERT_TRUE(ManifestConnection::exec(db.get(), "CREATE UNIQUE INDEX t_v ON t (v)"));
  // "c" is already in t, so the new unique index refuses it; the same text must then still work
  // for "d".
  EXPECT_FALSE(ManifestConnection::run(db.get(), insert, {"c"}));
  EXPECT_TRUE(ManifestConnection::run(db.get(), insert, {"d"}));
}

TEST_F(ManifestStatementsTest, TheSameTextInsideItsOwnRowLoopAndTheReadingEnds) {
  for (const char* v : {"a", "b"}) ASSERT_TRUE(ManifestConnection::run(db.get(), "INSERT INTO t VALUES (?)", {v}));
  const std::string select = "SELECT v FROM t ORDER BY v";
  std::vector<std::string> pairs;
  ManifestConnection::forEachRow(db.get(), select, {}, [&](const Row& outer) {
    // The outer statement is still in use here. Sharing it would reset the outer loop, and the
    // four pairs would not come out.
    ManifestConnection::forEachRow(db.get(), select, {},
                                   [&](const Row& inner) { pairs.push_back(*outer[0] + *inner[0]); });
  });
  EXPECT_EQ(pairs, (std::vector<std::string>{"aa", "ab", "ba", "bb"}));
  // Kept statements hold no reading open: another connection can write.
  auto other = ManifestConnection::open(dir_ / "m.db", ManifestConnection::Access::readWriteCreate);
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(ManifestConnection::exec(other.value().get(), "DROP TABLE n"));
}

TEST_F(ManifestStatementsTest, ManyTextsKeepAtMostTheirShareAndForgetFinalizesThem) {
  for (size_t i = 0; i < ManifestStatements::kept * 2; ++i) {
    rows("SELECT " + std::to_string(i));
  }
  int open = 0;
  // SQLite lists every statement not yet finalized, so 64 after 128 different texts means that
  // those pushed out were finalized, not just dropped from the map.
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.get(), nullptr); s; s = sqlite3_next_stmt(db.get(), s)) ++open;
  EXPECT_EQ(open, static_cast<int>(ManifestStatements::kept));
  ManifestStatements::forget(db.get());
  EXPECT_EQ(sqlite3_next_stmt(db.get(), nullptr), nullptr);
}

}  // namespace
}  // namespace qf
