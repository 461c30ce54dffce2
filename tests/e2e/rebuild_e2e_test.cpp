/*
 * Runs the rebuild command as a user would and checks the records it leaves. One form installs a
 * snapshot and keeps the replaced manifest beside it as .bak; the other makes the rows anew from
 * the files in an archive folder. A refused run must leave the manifest as it was, or absent if
 * there was none. The archive tests first import a card through Library, and two of them import it
 * again after the rebuild to see which photos are still known.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "engine/cli/frame.h"
#include "engine/core/file_io.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "engine/protection/records_snapshot.h"
#include "tests/e2e/card_library.h"
#include "tests/e2e/e2e.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/folder_names.h"
#include "tests/support/held_lock.h"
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

  // Sound records are replaced only when asked, as by records restore.
  auto r = engine({"rebuild", "--from-snapshot", snap, "--db", db}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, ::testing::HasSubstr("run rebuild again with --replace\n"));
  // The exact listing shows that the refused run left no .bak and no half-installed file behind.
  EXPECT_EQ(testing::namesIn(dir / "state"), (std::set<std::string>{"config.json", "manifest.db"}));

  // "--archive" plays no part in the snapshot form.
  r = engine({"rebuild", "--from-snapshot", snap, "--archive", dir / "nowhere", "--db", db, "--replace"},
             dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "restored: 3 files; the records that were in place are kept as " + db + ".bak\n");
  EXPECT_EQ(testing::namesIn(dir / "state"),
            (std::set<std::string>{"config.json", "manifest.db", "manifest.db.bak"}));

  // The counts tell the two manifests apart: the snapshot was made with 3 files and the old
  // manifest with 1, so 30 bytes must now be in place and 10 in the .bak.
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
  // The cut file still begins as a real database does, so its header alone cannot give it away.
  // The junk file has the words of SQLite's header but a space where the zero byte belongs.
  ASSERT_TRUE(fileio::replaceFile(cut, bytes.substr(0, bytes.size() / 2)).ok());
  for (const std::string& bad : {cut, dir.write("junk.db", "SQLite format 3 but not really")}) {
    auto r = engine({"rebuild", "--from-snapshot", bad, "--db", db}, dir.path());
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out, bad + " is not a readable Quietframe manifest\n");
    EXPECT_EQ(fileio::readFile(db), before);
    EXPECT_EQ(testing::namesIn(dir / "state"), (std::set<std::string>{"manifest.db"}));
  }
}

TEST(RebuildCommand, WithoutBothValuesIsRefused) {
  testing::TempDir dir;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"rebuild", "--from-snapshot", dir / "s.db"}, "needs --db"},
      {{"rebuild", "--archive", dir.path()}, "needs --db"},
      {{"rebuild", "--db", dir / "m.db"}, "needs --archive or --from-snapshot"}};
  for (const auto& [args, reason] : cases) {
    auto r = engine(args, dir.path());
    // A command line that lacks a value ends with status 2 and a line on standard error; the
    // refusals that depend on the records or the snapshot end with status 1 and speak on standard
    // output.
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, cli::refusalLine("rebuild", reason) + "\n");
  }
  // The third case names this file as its database, so the refusal has to come before the database
  // is created.
  EXPECT_FALSE(fileio::exists(dir / "m.db"));
}

// Ordering by archive path lets the lists from before and after a rebuild be compared whole,
// whatever order the rows were inserted in.
std::vector<Manifest::Row> fileRows(const std::string& db) {
  return ManifestSql::rows(*Manifest::open(db).value(),
      "SELECT dest_path, src_name, imported_at, sha256, size, quick_key FROM files"
      " ORDER BY dest_path");
}

TEST(RebuildCommand, FromArchiveBringsBackEveryFileWithItsImportTimeAndName) {
  Library lib;
  ASSERT_EQ(lib.import().status, 0);
  // A second card with a photo of the same name: archived under another name.
  lib.dir.write("card2/IMG_0000.JPG", testing::fakeJpeg("2024:05:01 14:03:22", "another photo"));
  ASSERT_EQ(lib.import(lib.dir / "card2").status, 0);
  const auto before = fileRows(lib.db);
  ASSERT_EQ(before.size(), 4u);
  // A dot sorts before an underscore, so IMG_0000.JPG is row 0 and the renamed photo of the second
  // card is row 1.
  EXPECT_EQ(before[1][0], lib.archive + "/2024/2024-05-01/IMG_0000_1.JPG");

  // With the manifest gone, the import times and source names compared below must be recovered
  // from what is kept outside it.
  ASSERT_EQ(::unlink(lib.db.c_str()), 0);
  {
    // The lock lasts only to the end of this block, as the runs after it need the state folder
    // free.
    testing::HeldLock lock(lib.state);
    auto r = lib.run({"rebuild", "--archive", lib.archive, "--db", lib.db});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kLockHeld);
    EXPECT_FALSE(fileio::exists(lib.db));
  }
  // A folder that is not there rebuilds nothing.
  auto r = lib.run({"rebuild", "--archive", lib.dir / "nowhere", "--db", lib.db});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "open " + lib.dir / "nowhere" + ": No such file or directory\n");
  EXPECT_FALSE(fileio::exists(lib.db));

  r = lib.run({"rebuild", "--archive", lib.archive, "--db", lib.db});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "rebuilt: 4 files\n");
  EXPECT_EQ(fileRows(lib.db), before);
  // The log says the test's open state folder was made private.
  EXPECT_EQ(testing::namesIn(lib.state), (std::set<std::string>{"lock", "manifest.db", "quietframe.log"}));
  // The copies on the drive are known again at the next import.
  r = lib.import();
  EXPECT_THAT(r.out, ::testing::HasSubstr("0 new (0 bytes), 3 already imported, 0 errors\n"));
}

// A photo the user deleted (and the purge removed from the archive) stays
// known, so importing its card again does not bring it back.
TEST(RebuildCommand, FromArchiveKeepsDeletedPhotosDeleted) {
  Library lib;
  ASSERT_EQ(lib.import().status, 0);
  const std::string gone = lib.archive + "/" + lib.rels[0];
  {
    auto m = Manifest::open(lib.db).value();
    // Leaves the records of a purged photo: its files row stays, while its archive copy gets the
    // path with "deleted:" in front and no verification time. The one parameter serves both as the
    // path to prefix and to find the quick key.
    ASSERT_TRUE(ManifestSql::run(*m, "UPDATE copies SET path = 'deleted:' || ?1, verified_at = NULL"
                             " WHERE dest_id = 'archive' AND quick_key = (SELECT quick_key FROM files WHERE dest_path = ?1)",
                             {gone})
                    .ok());
  }
  ASSERT_EQ(::unlink(gone.c_str()), 0);

  auto r = lib.run({"rebuild", "--archive", lib.archive, "--db", lib.db});
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the two photos still in the archive are counted. The old manifest is in place this time,
  // with the deletion on record, and the import below must count the third photo as already
  // imported.
  EXPECT_EQ(r.out, "rebuilt: 2 files\n");
  r = lib.import();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::HasSubstr("0 new (0 bytes), 3 already imported, 0 errors\n"));
  EXPECT_FALSE(fileio::exists(gone));
}

TEST(RebuildCommand, FromArchiveRefusesOnceFilesLeftStaging) {
  Library lib;
  ASSERT_EQ(lib.import().status, 0);
  lib.configure("staging");
  ASSERT_EQ(lib.run({"staging-release"}).status, 0);
  // Read after the release, so that the comparison below covers the rebuild alone.
  const std::string before = *fileio::readFile(lib.db);

  auto r = lib.run({"rebuild", "--archive", lib.archive, "--db", lib.db});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "3 file(s) have left the staging area, so the archive no longer holds everything — "
            "rebuilding from it would forget them. Restore a backup drive's copy instead: "
            "quietframe-native rebuild --from-snapshot <drive>/.quietframe/manifest.snapshot.db --db <file>\n");
  EXPECT_EQ(fileio::readFile(lib.db), before);
  // The refusal comes before the old manifest is set aside, so there is no .bak either.
  EXPECT_FALSE(fileio::exists(lib.db + ".bak"));
}

}  // namespace
}  // namespace qf::e2e
