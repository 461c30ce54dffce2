#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine/core/file_io.h"
#include "engine/core/manifest.h"
#include "engine/protection/records_snapshot.h"
#include "tests/e2e/e2e.h"
#include "tests/support/folder_names.h"
#include "tests/support/manifest_fixture.h"

namespace qf::e2e {
namespace {

TEST(RebuildCommand, FromSnapshotInstallsItAndKeepsTheOldManifest) {
  testing::TempDir dir;
  fileio::makeDirs(dir / "state");
  const std::string db = dir / "state/manifest.db";
  testing::makeManifest(db, 1);
  const std::string snap = dir / "drive/.quietframe/manifest.snapshot.db";
  fileio::makeDirs(dir / "drive/.quietframe");
  testing::makeManifest(snap, 3);
  dir.write("state/config.json", "{}");
  ASSERT_TRUE(RecordsBackup::addSettings(snap, dir / "state").ok());

  // "--archive" plays no part in the snapshot form.
  auto r = engine({"rebuild", "--from-snapshot", snap, "--archive", dir / "nowhere", "--db", db},
                  dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "restored: 3 files\n");
  EXPECT_EQ(testing::namesIn(dir / "state"),
            (std::set<std::string>{"config.json", "manifest.db", "manifest.db.bak"}));

  r = engine({"stats", "--db", db}, dir.path());
  EXPECT_EQ(r.out, "3 files, 30 bytes\n");
  r = engine({"stats", "--db", db + ".bak"}, dir.path());
  EXPECT_EQ(r.out, "1 files, 10 bytes\n");
}

TEST(RebuildCommand, CorruptSnapshotIsRefusedAndChangesNothing) {
  testing::TempDir dir;
  fileio::makeDirs(dir / "state");
  const std::string db = dir / "state/manifest.db";
  testing::makeManifest(db, 2);
  const std::string before = fileio::readFile(db).value();

  // A real snapshot cut short, and a file that is no database at all.
  const std::string cut = dir / "cut.db";
  testing::makeManifest(cut, 5);
  auto bytes = fileio::readFile(cut).value();
  ASSERT_TRUE(fileio::replaceFile(cut, bytes.substr(0, bytes.size() / 2)).ok());
  for (const std::string& bad : {cut, dir.write("junk.db", "SQLite format 3 but not really")}) {
    auto r = engine({"rebuild", "--from-snapshot", bad, "--db", db}, dir.path());
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out, bad + " is not a readable Quietframe manifest\n");
    EXPECT_EQ(fileio::readFile(db), before);
    EXPECT_EQ(testing::namesIn(dir / "state"), (std::set<std::string>{"manifest.db"}));
  }
}

TEST(RebuildCommand, SnapshotWithoutDbPrintsUsage) {
  testing::TempDir dir;
  auto r = engine({"rebuild", "--from-snapshot", dir / "s.db"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.rfind("usage:\n", 0), 0u) << r.out;
}

}  // namespace
}  // namespace qf::e2e
