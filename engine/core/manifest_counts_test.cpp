/*
 * Checks the counts kept by triggers against fresh counts of the rows themselves. One comparison
 * routine asks the manifest for each total and recounts it in plain SQL; a random walk over the
 * writers calls it after every step. The other tests take away triggers or the counts table, or
 * start from a camera table that has none, and look at two things: that read then gives nothing,
 * so the answers come from the rows, and that the next open or first use builds the counts again.
 * Each test works on its own manifest file in a temporary directory.
 */
#include "engine/core/manifest_counts.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/core/manifest_archive.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/manifest_marks.h"
#include "engine/core/manifest_sql.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_seed.h"

namespace qf {
namespace {

// Steps draw from this list and the comparison loops over it, so a destination written but not
// listed here would have its verified count go unchecked. The evicted and staged counts look only
// at 'archive' rows, so that name has to stay.
const std::vector<std::string> destinations = {"archive", "drive1", "gphotos", "offsite", "none"};
const std::vector<std::string> cameras = {"folder:phone", "EOS R5", "none"};

int64_t counted(const Manifest& m, const std::string& sql, const Manifest::Params& params = {}) {
  return ManifestSql::integer(m, sql, params);
}

// Every count the manifest answers against the same counted from the rows
// by the statements the kept counts stand in for.
void expectCountsTrue(const Manifest& m) {
  EXPECT_EQ(m.stats().files, counted(m, "SELECT COUNT(*) FROM files"));
  // SUM over no rows is NULL, so COALESCE gives the 0 expected of an empty table.
  EXPECT_EQ(m.stats().bytes, counted(m, "SELECT COALESCE(SUM(size),0) FROM files"));
  EXPECT_EQ(m.verifiedFilesCount(),
            counted(m, "SELECT COUNT(*) FROM files WHERE verified_at IS NOT NULL"));
  for (const auto& dest : destinations) {
    EXPECT_EQ(m.destVerifiedCount(dest),
              counted(m, "SELECT COUNT(*) FROM copies WHERE dest_id=? AND verified_at IS NOT NULL",
                      {dest}))
        << dest;
  }
  EXPECT_EQ(ManifestArchive::evictedCount(m),
            counted(m, "SELECT COUNT(*) FROM copies WHERE dest_id = 'archive' AND path LIKE 'evicted:%'"));
  const auto staged = ManifestArchive::stagedTotals(m);
  // A NULL path is tested as '' because NULL NOT LIKE ... is NULL and would drop the row from the
  // staged count. The evicted query above needs no such care: NULL LIKE ... leaves the row out, as
  // it should.
  const std::string stagedRows =
      " FROM copies WHERE dest_id = 'archive' AND COALESCE(path, '') NOT LIKE 'evicted:%'"
      " AND COALESCE(path, '') NOT LIKE 'deleted:%'";
  EXPECT_EQ(staged.count, counted(m, "SELECT COUNT(*)" + stagedRows));
  EXPECT_EQ(staged.bytes, counted(m, "SELECT COALESCE(SUM(size), 0)" + stagedRows));
  const auto marks = ManifestMarks::markCounts(m);
  // Each condition is 1 or 0 per row, so the SUM is the number of rows that meet it. With no marks
  // at all the SUM is NULL and the result is nullopt, which does not equal 0: markCounts has to
  // tell an empty table from one where nothing matches.
  const auto markSum = [&m](const std::string& condition) -> std::optional<int64_t> {
    const auto rows = ManifestSql::rows(m, "SELECT SUM(" + condition + ") FROM library_marks");
    return rows.empty() || rows[0].empty() || !rows[0][0] ? std::nullopt
                                                           : std::optional<int64_t>(std::stoll(*rows[0][0]));
  };
  // A row both hidden and deleted counts as deleted only, and once purged as removed only, so a
  // step that sets one mark may have to lower another count.
  EXPECT_EQ(marks.hidden, markSum("hidden_at IS NOT NULL AND deleted_at IS NULL"));
  EXPECT_EQ(marks.deleted, markSum("deleted_at IS NOT NULL AND purged_at IS NULL"));
  EXPECT_EQ(marks.removed, markSum("purged_at IS NOT NULL"));
  for (const auto& camera : cameras) {
    EXPECT_EQ(ManifestLookups::cameraFilesSeen(m, camera),
              counted(m, "SELECT COUNT(*) FROM camera_files WHERE camera=?", {camera}))
        << camera;
  }
}

// The writers of the engine that change the counted rows, each applied to a
// key, destination, camera and size drawn at random.
struct Draw {
  // `at` stands in for whichever time a step writes: verified, hidden, deleted, purged or seen.
  std::string key, dest, camera, at;
  int64_t size;
  // Whether an import or copy carries a verified time; for the "hidden" step, whether the mark is
  // set or cleared.
  bool verified;
};

using Step = std::function<void(Manifest&, const Draw&)>;

// Order matters to the random walk: it falls back to index 0, so "import" stays first, and it
// treats the last two entries as the ones that clear everything. A new step belongs between them.
const std::vector<std::pair<std::string, Step>>& steps() {
  static const std::vector<std::pair<std::string, Step>> all = {
      {"import",
       [](Manifest& m, const Draw& d) {
         (void)m.recordImport({d.key, "sha" + d.key, d.size, d.key + ".JPG", "/arc/" + d.key + ".JPG",
                               "2024-02-03T10:00:00.000000",
                               d.verified ? std::optional<std::string>(d.at) : std::nullopt,
                               std::nullopt, std::nullopt});
       }},
      {"copy",
       [](Manifest& m, const Draw& d) {
         (void)m.recordCopy({d.key, d.dest, "/drive/" + d.key, std::nullopt, d.size,
                             d.verified ? std::optional<std::string>(d.at) : std::nullopt});
       }},
      {"stamp verified", [](Manifest& m, const Draw& d) { (void)m.stampVerified(d.key, d.dest, d.at); }},
      {"copy missing", [](Manifest& m, const Draw& d) { (void)m.markCopyMissing(d.key, d.dest); }},
      {"copy deleted", [](Manifest& m, const Draw& d) { (void)ManifestLookups::deleteCopy(m, d.key, d.dest); }},
      {"copies deleted",
       [](Manifest& m, const Draw& d) { ManifestLookups::deleteCopies(m, d.dest, {d.key, "k1"}, 1); }},
      {"evict", [](Manifest& m, const Draw& d) { (void)ManifestArchive::markEvicted(m, d.key, "evicted:"); }},
      {"evict undone",
       [](Manifest& m, const Draw& d) { (void)ManifestArchive::unmarkEvicted(m, d.key, "evicted:", d.at); }},
      {"restore",
       [](Manifest& m, const Draw& d) {
         (void)ManifestArchive::restoreArchiveCopy(m, d.key, "/arc/" + d.key + ".JPG", d.at);
       }},
      {"archive path",
       [](Manifest& m, const Draw& d) {
         (void)ManifestArchive::setArchiveCopyPath(m, d.key, "/moved/" + d.key + ".JPG");
       }},
      {"removed from the library",
       [](Manifest& m, const Draw& d) {
         (void)ManifestMarks::markArchiveCopyRemoved(m, d.key, "deleted:/arc/" + d.key + ".JPG");
       }},
      {"hidden",
       [](Manifest& m, const Draw& d) {
         (void)ManifestMarks::setHidden(m, d.key, d.verified ? Manifest::Param(d.at) : std::nullopt);
       }},
      {"deleted", [](Manifest& m, const Draw& d) { (void)ManifestMarks::markDeleted(m, d.key, d.at); }},
      {"undeleted", [](Manifest& m, const Draw& d) { (void)ManifestMarks::clearDeleted(m, d.key); }},
      {"purged", [](Manifest& m, const Draw& d) { (void)ManifestMarks::markPurged(m, d.key, d.at); }},
      {"forgotten", [](Manifest& m, const Draw& d) { ManifestMarks::forgetFile(m, d.key); }},
      {"size changed",
       [](Manifest& m, const Draw& d) {
         (void)ManifestSql::run(m, "UPDATE files SET size = ? WHERE quick_key = ?",
                                {std::to_string(d.size), d.key});
       }},
      {"copy size unknown",
       [](Manifest& m, const Draw& d) {
         (void)ManifestSql::run(m, "UPDATE copies SET size = NULL WHERE quick_key = ? AND dest_id = ?",
                                {d.key, d.dest});
       }},
      {"seen",
       [](Manifest& m, const Draw& d) {
         // Integer division: a size of 3000 is recorded as 2, and one below 1024 as 0.
         m.markCameraSeen(d.camera, "DCIM", d.key + ".JPG", d.size / 1024, d.at);
       }},
      {"rolled back",
       [](Manifest& m, const Draw& d) {
         // The triggers write in the same transaction as the rows, so the rollback has to undo
         // both. The key with "x" added is never among the drawn ones, so the import adds a row,
         // and a count that outlived the rollback would be one too high. A failed ASSERT leaves
         // only this lambda; the walk stops at its own failure check.
         ASSERT_TRUE(m.begin().ok());
         (void)m.recordImport({d.key + "x", "sha", d.size, "x.JPG", "/arc/x.JPG", "t", d.at,
                               std::nullopt, std::nullopt});
         (void)ManifestArchive::markEvicted(m, d.key, "evicted:");
         m.markCameraSeen(d.camera, "DCIM", "x.JPG", 1, d.at);
         ASSERT_TRUE(m.rollback().ok());
       }},
      {"rebuild cleared", [](Manifest& m, const Draw&) { (void)ManifestArchive::clearArchiveRowsForRebuild(m); }},
      {"all files deleted", [](Manifest& m, const Draw&) { (void)m.deleteFilesForRebuild(); }},
  };
  return all;
}

TEST(ManifestCounts, FollowEveryWriterOfTheRowsTheyCount) {
  testing::TempDir dir;
  auto m = Manifest::open(dir / "manifest.db").value();
  // The "seen" group gets its triggers only once camera_files exists; without this call its read
  // below would give nothing.
  m->ensureCameraTable();
  // The answers below are the kept counts, not a recount.
  for (const char* kind : {"files", "verified_files", "verified_copies", "evicted", "staged", "hidden",
                           "deleted", "removed", "seen"}) {
    // Tests that a value came back, not its number: "verified_copies" and "seen" have no row for
    // an empty ident, yet read answers 0 for them.
    EXPECT_TRUE(ManifestCounts::read(*m, kind)) << kind;
  }
  std::mt19937 random(testing::testSeed());
  const auto& all = steps();
  // An index from 0 to n - 1; n must not be 0, since n - 1 would wrap around.
  auto pick = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  expectCountsTrue(*m);
  for (int i = 0; i < 400; ++i) {
    // The two that clear everything are rare, so that the rows pile up.
    size_t which = pick(all.size());
    // With 22 steps, indexes 20 and 21 clear everything. Nine times in ten they become an import,
    // so one of them runs about once in 110 draws, some three or four times in the 400.
    if (which >= all.size() - 2 && pick(10) != 0) which = 0;
    // Only six keys, so steps keep hitting rows that earlier ones wrote, replacing and re-marking
    // them. Braced initializers are evaluated left to right, which keeps the order of the draws
    // fixed for a given seed. The day is 1 to 9, one digit after the "0".
    const Draw d{"k" + std::to_string(pick(6)), destinations[pick(destinations.size())],
                 cameras[pick(cameras.size())], "2024-02-0" + std::to_string(1 + pick(9)),
                 static_cast<int64_t>(1 + pick(5'000'000)), pick(3) != 0};
    SCOPED_TRACE("step " + std::to_string(i) + ": " + all[which].first + " " + d.key + " " + d.dest);
    all[which].second(*m, d);
    expectCountsTrue(*m);
    // Stops at the first wrong step, the one the trace names; later steps would only repeat its
    // mismatch.
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(ManifestCounts, AnOlderFileGetsThemOnceOnOpen) {
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  {
    auto m = Manifest::open(path).value();
    m->ensureCameraTable();
    ASSERT_TRUE(m->recordImport({"a", "sha", 10, "a.JPG", "/arc/a.JPG", "t", "v", std::nullopt,
                                 std::nullopt})
                    .ok());
    // As an engine without the counts left the file: no triggers, no table,
    // rows written since.
    for (const auto& row : ManifestSql::rows(*m, "SELECT name FROM sqlite_master WHERE type = 'trigger'"
                                                 " AND name LIKE 'counts_%'")) {
      ASSERT_TRUE(ManifestSql::run(*m, "DROP TRIGGER " + *row[0]).ok());
    }
    // A trigger still writing to the dropped table would make the import below fail, which is why
    // the triggers had to go as well.
    ASSERT_TRUE(ManifestSql::run(*m, "DROP TABLE manifest_counts").ok());
    ASSERT_TRUE(m->recordImport({"b", "sha", 20, "b.JPG", "/arc/b.JPG", "t", std::nullopt,
                                 std::nullopt, std::nullopt})
                    .ok());
    ASSERT_TRUE(m->recordCopy({"a", "drive1", "/d/a", std::nullopt, 10, "v"}).ok());
    ASSERT_TRUE(ManifestArchive::markEvicted(*m, "b", "evicted:").ok());
    m->markCameraSeen("EOS R5", "DCIM", "a.JPG", 1, "t");
    ASSERT_TRUE(ManifestMarks::setHidden(*m, "a", "h").ok());
    // The open's backfill gives "a" its archive row again, after the counts.
    ASSERT_TRUE(ManifestSql::run(*m, "DELETE FROM copies WHERE quick_key = 'a' AND dest_id = 'archive'").ok());
    // Counted from the rows while the counts cannot be trusted.
    EXPECT_FALSE(ManifestCounts::read(*m, "files"));
    // Both "a" and "b", though "b" was written with no trigger to count it.
    EXPECT_EQ(m->stats().files, 2);
    expectCountsTrue(*m);
  }
  {
    auto m = Manifest::open(path).value();
    ASSERT_TRUE(ManifestCounts::read(*m, "files"));
    ASSERT_TRUE(ManifestCounts::read(*m, "seen", "EOS R5"));
    expectCountsTrue(*m);
    // 10 for "a" and 20 for "b".
    EXPECT_EQ(m->stats().bytes, 30);
    EXPECT_EQ(ManifestArchive::evictedCount(*m), 1);
    // Only "a", by its restored archive row: "b" is evicted, and the drive1 copy is not an archive
    // one.
    EXPECT_EQ(ManifestArchive::stagedTotals(*m).count, 1);
    EXPECT_EQ(ManifestMarks::markCounts(*m).hidden, 1);
    EXPECT_EQ(ManifestLookups::cameraFilesSeen(*m, "EOS R5"), 1);
    // Spoilt on purpose: an open with every trigger in place builds nothing again.
    ASSERT_TRUE(ManifestSql::run(*m, "UPDATE manifest_counts SET n = 7").ok());
  }
  {
    auto m = Manifest::open(path).value();
    // The spoilt 7 proves the answer is read from the table; a recount would give 2.
    EXPECT_EQ(m->stats().files, 7);
    EXPECT_EQ(ManifestLookups::cameraFilesSeen(*m, "EOS R5"), 7);
    // The table alone dropped, every trigger left: the counts are gone too.
    ASSERT_TRUE(ManifestSql::run(*m, "DROP TABLE manifest_counts").ok());
  }
  // ensure looks for the table before creating it, so it knows the counts are lost even though
  // every trigger is present, and rebuilds each group.
  auto m = Manifest::open(path).value();
  ASSERT_TRUE(ManifestCounts::read(*m, "files"));
  expectCountsTrue(*m);
  EXPECT_EQ(m->stats().files, 2);
}

TEST(ManifestCounts, AGroupWithoutOneOfItsTriggersIsCountedFromTheRows) {
  testing::TempDir dir;
  auto m = Manifest::open(dir / "manifest.db").value();
  m->ensureCameraTable();
  // Dropped after the open, so nothing makes it again before the writes below. One trigger short,
  // read refuses every kind of the copies group, not just the one that went wrong.
  ASSERT_TRUE(ManifestSql::run(*m, "DROP TRIGGER counts_copies_change").ok());
  ASSERT_TRUE(m->recordImport({"a", "sha", 10, "a.JPG", "/arc/a.JPG", "t", "v", std::nullopt,
                               std::nullopt})
                  .ok());
  ASSERT_TRUE(ManifestArchive::markEvicted(*m, "a", "evicted:").ok());  // not counted
  EXPECT_FALSE(ManifestCounts::read(*m, "evicted"));
  EXPECT_TRUE(ManifestCounts::read(*m, "files"));  // the other groups are whole
  expectCountsTrue(*m);
  EXPECT_EQ(ManifestArchive::evictedCount(*m), 1);
}

TEST(ManifestCounts, ACameraTableOfAnOlderEngineGetsItsCountsOnFirstUse) {
  testing::TempDir dir;
  auto m = Manifest::open(dir / "manifest.db").value();
  // Made by hand before ensureCameraTable, so the table holds rows that no trigger has counted.
  ASSERT_TRUE(ManifestSql::run(*m, "CREATE TABLE camera_files (camera TEXT NOT NULL, folder TEXT NOT NULL,"
                                   " name TEXT NOT NULL, size_kb INTEGER NOT NULL, seen_at TEXT NOT NULL,"
                                   " PRIMARY KEY (camera, folder, name, size_kb))")
                  .ok());
  ASSERT_TRUE(ManifestSql::run(*m, "INSERT INTO camera_files VALUES ('EOS R5', 'DCIM', 'a.JPG', 1, 't'),"
                                   " ('EOS R5', 'DCIM', 'b.JPG', 1, 't')")
                  .ok());
  EXPECT_EQ(ManifestLookups::cameraFilesSeen(*m, "EOS R5"), 2);
  m->ensureCameraTable();
  ASSERT_TRUE(ManifestCounts::read(*m, "seen", "EOS R5"));
  // Still 2: the rows already there were counted once when the triggers were made. The next one
  // seen is added by the trigger, giving 3.
  EXPECT_EQ(ManifestLookups::cameraFilesSeen(*m, "EOS R5"), 2);
  m->markCameraSeen("EOS R5", "DCIM", "c.JPG", 1, "t");
  EXPECT_EQ(ManifestLookups::cameraFilesSeen(*m, "EOS R5"), 3);
}

}  // namespace
}  // namespace qf
