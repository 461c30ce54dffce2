#include "engine/core/manifest_sql.h"
#include "engine/runs/maintenance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "engine/core/file_io.h"
#include "engine/core/manifest.h"
#include "engine/protection/records_snapshot.h"
#include "tests/support/folder_names.h"
#include "tests/support/manifest_fixture.h"
#include "tests/support/sqlite_side_files.h"
#include "tests/support/temp_dir.h"

namespace qf::Maintenance {
namespace {

using testing::TempDir;

// A records snapshot (with its settings table) listing `n` files.
std::string makeSnapshot(const TempDir& dir, const std::string& name, int n) {
  const std::string path = dir / name;
  testing::makeManifest(path, n);
  EXPECT_TRUE(RecordsBackup::addSettings(path, dir.path()).ok());
  return path;
}

int64_t filesIn(const std::string& path) {
  auto m = Manifest::open(path);
  EXPECT_TRUE(m.ok()) << path;
  return m.ok() ? m.value()->stats().files : -1;
}

TEST(RestoreSnapshot, InstallsTheSnapshotAndKeepsTheOldManifestAsBak) {
  TempDir dir;
  dir.write("config.json", "{}");
  const std::string db = dir / "state/manifest.db";
  fileio::makeDirs(dir / "state");
  testing::makeManifest(db, 1);
  const std::string first = makeSnapshot(dir, "first.db", 2);
  const std::string second = makeSnapshot(dir, "second.db", 3);

  auto r = restoreSnapshot(db, first);
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(r.value().files, 2);
  EXPECT_EQ(r.value().keptAs, db + ".bak");
  EXPECT_EQ(filesIn(db), 2);
  EXPECT_EQ(filesIn(db + ".bak"), 1);
  {
    auto m = Manifest::open(db);
    EXPECT_TRUE(ManifestSql::rows(*m.value(), "SELECT name FROM sqlite_master WHERE name='quietframe_settings'")
                    .empty());
  }
  // The snapshot itself is untouched (its settings are still there).
  EXPECT_EQ(RecordsBackup::settings(first).count("config.json"), 1u);

  // Twice: only the latest backup file remains, holding the manifest just replaced.
  r = restoreSnapshot(db, second);
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(r.value().files, 3);
  EXPECT_EQ(r.value().keptAs, db + ".bak.2");
  EXPECT_EQ(filesIn(db), 3);
  EXPECT_EQ(filesIn(db + ".bak"), 1);
  EXPECT_EQ(filesIn(db + ".bak.2"), 2);
  EXPECT_EQ(testing::namesIn(dir / "state"),
            (std::set<std::string>{"manifest.db", "manifest.db.bak", "manifest.db.bak.2"}));

  struct stat st {};
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RestoreSnapshot, OverAMissingManifestMakesNoBackup) {
  TempDir dir;
  const std::string snap = makeSnapshot(dir, "snap.db", 1);
  fileio::makeDirs(dir / "state");
  dir.write("state/manifest.db-wal", "stale");  // side files of nothing
  auto r = restoreSnapshot(dir / "state/manifest.db", snap);
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(r.value().files, 1);
  EXPECT_EQ(r.value().keptAs, std::nullopt);
  EXPECT_EQ(testing::namesIn(dir / "state"), (std::set<std::string>{"manifest.db"}));
}

TEST(RestoreSnapshot, RefusesUnreadableSnapshotsAndChangesNothing) {
  TempDir dir;
  fileio::makeDirs(dir / "state");
  const std::string db = dir / "state/manifest.db";
  testing::makeManifest(db, 1);
  const std::string before = fileio::readFile(db).value();

  const std::string noFiles = dir / "nofiles.db";
  testing::makeManifest(noFiles, 0);
  {
    auto m = Manifest::open(noFiles);
    ASSERT_TRUE(ManifestSql::exec(*m.value(), "DROP TABLE files").ok());
  }
  const std::string truncated = dir / "truncated.db";
  testing::makeManifest(truncated, 5);
  {
    auto bytes = fileio::readFile(truncated).value();
    ASSERT_TRUE(fileio::replaceFile(truncated, bytes.substr(0, bytes.size() / 2)).ok());
  }
  for (const std::string& bad :
       {dir.write("text.db", "this is not a database"), noFiles, truncated,
        dir.write("empty.db", "")}) {
    auto r = restoreSnapshot(db, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(describe(r.error()), bad + " is not a readable Quietframe manifest");
    EXPECT_EQ(std::get<RebuildError>(r.error()), RebuildError::unreadableSnapshot(bad));
    EXPECT_EQ(fileio::readFile(db), before) << bad;
    EXPECT_EQ(testing::namesIn(dir / "state"), (std::set<std::string>{"manifest.db"})) << bad;
  }

  // A snapshot that cannot be read at all: the file system's error.
  auto r = restoreSnapshot(db, dir / "missing.db");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(std::holds_alternative<IoError>(r.error()));
  EXPECT_EQ(testing::namesIn(dir / "state"), (std::set<std::string>{"manifest.db"}));
}

// An interrupted write of the engine leaves a hot rollback journal beside
// the manifest: the journal's pages belong to that database. They must go
// with it to ".bak"; played back into the installed snapshot they would
// corrupt it.
TEST(RestoreSnapshot, PendingJournalStaysWithTheOldManifest) {
  TempDir dir;
  fileio::makeDirs(dir / "state");
  const std::string db = dir / "state/manifest.db";
  testing::makeManifest(db, 0);
  {
    auto m = Manifest::open(db);
    std::string sql = "BEGIN; CREATE TABLE filler (x BLOB);";
    for (int i = 0; i < 200; ++i) sql += "INSERT INTO filler VALUES (randomblob(3000));";
    ASSERT_TRUE(ManifestSql::exec(*m.value(), sql + "COMMIT;").ok());
  }
  const std::string committed = fileio::readFile(db).value();

  // A copy of the database whose writer was killed half-way through a
  // transaction that had already spilled changed pages into the file.
  const std::string crashed = dir / "crash/manifest.db";
  fileio::makeDirs(dir / "crash");
  ASSERT_TRUE(fileio::replaceFile(crashed, committed).ok());
  testing::killWriterMidTransaction(crashed, "UPDATE filler SET x=zeroblob(3000);");
  ASSERT_NE(fileio::readFile(crashed).value(), committed);  // pages already spilled

  const std::string snap = makeSnapshot(dir, "snap.db", 4);
  auto r = restoreSnapshot(crashed, snap);
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_FALSE(fileio::exists(crashed + "-journal"));
  EXPECT_TRUE(fileio::exists(crashed + ".bak-journal"));
  EXPECT_TRUE(fileio::exists(crashed + ".bak-journal-owner"));

  for (const std::string& path : {crashed, crashed + ".bak"}) {
    auto m = Manifest::open(path);
    ASSERT_TRUE(m.ok()) << path;
    auto check = ManifestSql::rows(*m.value(), "PRAGMA quick_check");
    ASSERT_FALSE(check.empty());
    EXPECT_EQ(check[0][0], "ok") << path;
  }
  EXPECT_EQ(filesIn(crashed), 4);
  // The backup rolled back to its last committed state.
  auto bak = Manifest::open(crashed + ".bak");
  auto blobs = ManifestSql::rows(*bak.value(), "SELECT COUNT(*) FROM filler WHERE x = zeroblob(3000)");
  EXPECT_EQ(blobs[0][0], "0");
}

// A journal the engine did not write may be another program's unfinished
// write of the records, which only that program rolls back: nothing is put
// in their place, and neither file changes.
TEST(RestoreSnapshot, RefusesBesideAJournalItDidNotWrite) {
  TempDir dir;
  fileio::makeDirs(dir / "state");
  const std::string db = dir / "state/manifest.db";
  testing::makeManifest(db, 2);
  testing::killWriterMidTransaction(db, testing::fillerTable(), testing::Writer::otherProgram);
  const auto manifest = fileio::readFile(db);
  const auto journal = fileio::readFile(db + "-journal");
  auto r = restoreSnapshot(db, makeSnapshot(dir, "snap.db", 4));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(describe(r.error()), ::testing::HasSubstr(db + "-journal beside it is not its own"));
  EXPECT_EQ(fileio::readFile(db), manifest);
  EXPECT_EQ(fileio::readFile(db + "-journal"), journal);
  EXPECT_EQ(testing::namesIn(dir / "state"),
            (std::set<std::string>{"manifest.db", "manifest.db-journal", "manifest-journal-refused.json"}));
}

TEST(RestoreSnapshot, FailedInstallLeavesTheManifestInPlace) {
  TempDir dir;
  fileio::makeDirs(dir / "state");
  const std::string db = dir / "state/manifest.db";
  testing::makeManifest(db, 1);
  const std::string snap = makeSnapshot(dir, "snap.db", 2);
  // The name of the copy being installed is taken by a folder that cannot
  // be removed.
  fileio::makeDirs(db + ".restore/inside");
  auto r = restoreSnapshot(db, snap);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(std::holds_alternative<IoError>(r.error()));
  EXPECT_EQ(filesIn(db), 1);
}

// A name kept records may have is never taken from what holds it, and a
// guard that stops the restore leaves everything as it was.
TEST(RestoreSnapshot, KeptRecordsAreNeverReplacedAndAGuardStopsIt) {
  TempDir dir;
  fileio::makeDirs(dir / "state");
  const std::string db = dir / "state/manifest.db";
  testing::makeManifest(db, 1);
  const std::string snap = makeSnapshot(dir, "snap.db", 2);
  fileio::makeDirs(db + ".bak/inside");
  dir.write("state/manifest.db.bak.2-journal", "a journal of its own");

  std::string seen;
  auto stopped = restoreSnapshot(db, snap, [&](const std::string& ready) -> std::optional<Error> {
    seen = ready;
    EXPECT_EQ(filesIn(ready), 2);
    return Error(RebuildError::soundRecords("1 photo(s)"));
  });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(seen, db + ".restore");
  EXPECT_EQ(testing::namesIn(dir / "state"),
            (std::set<std::string>{"manifest.db", "manifest.db.bak", "manifest.db.bak.2-journal"}));

  auto r = restoreSnapshot(db, snap);
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(r.value().keptAs, db + ".bak.3");
  EXPECT_EQ(filesIn(db + ".bak.3"), 1);
  EXPECT_TRUE(fileio::exists(db + ".bak/inside"));
  EXPECT_EQ(fileio::readFile(db + ".bak.2-journal"), "a journal of its own");
}

TEST(Maintenance, RebuildErrorTexts) {
  EXPECT_EQ(RebuildError::filesLeftStaging(3).describe(),
            "3 file(s) have left the staging area, so the archive no longer holds everything "
            "\u2014 rebuilding from it would forget them. Restore a backup drive's copy "
            "instead: quietframe-native rebuild --from-snapshot <drive>/.quietframe/manifest.snapshot.db --db "
            "<file>");
  EXPECT_EQ(describe(Error(RebuildError::unreadableSnapshot("/x/s.db"))),
            "/x/s.db is not a readable Quietframe manifest");
  EXPECT_EQ(describe(Error(ManifestError::sql("boom"))), "sql(\"boom\")");
}

TEST(Maintenance, JournalIndexReadsTheArchiveJournal) {
  TempDir dir;
  dir.write(".quietframe/journal.jsonl",
            "{\"type\":\"file\",\"dest\":\"2024/a.jpg\",\"src_name\":\"A.JPG\"}\n\nnot json\n");
  auto index = journalIndex(dir.path());
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index["2024/a.jpg"], (Journal::Entry{"", "A.JPG"}));
  EXPECT_TRUE(journalIndex(dir / "nothing").empty());
}

}  // namespace
}  // namespace qf::Maintenance
