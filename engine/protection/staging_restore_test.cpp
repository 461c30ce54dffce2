/*
 * Exercises the way back from eviction: each test starts from a photo that was evicted to a drive,
 * then restores it with library settings. One test follows a successful restore through the file,
 * its time, its copy row and the counts. The other disturbs one thing per case and checks which
 * counter moves, and that the row still reads evicted.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "engine/core/manifest_sql.h"
#include "engine/core/quick_key.h"
#include "engine/protection/staging.h"
#include "tests/support/staging_test_bed.h"

namespace qf::Staging {
namespace {

namespace fio = qf::fileio;
using testing::Bed;
using Photo = Bed::Photo;

// A bed whose photo "x.jpg" was evicted while staging was active.
struct EvictedBed : Bed {
  // The photo is made by the initialiser, so file, drive copy and rows exist before the body
  // evicts it. EXPECT is used because gtest's ASSERT macros return from the function, which a
  // constructor does not allow.
  EvictedBed() : p(photo("x.jpg")) {
    EXPECT_EQ(evict(*fx.manifest, settings(), picture(), false, false).evicted, 1);
    drivePath = fio::join(drive.root, p.rel);
  }
  Photo p;
  std::string drivePath;
};

TEST(StagingRestore, BringsEvictedFilesBackProvenFromADrive) {
  EvictedBed t;
  // A fixed time in the past on the drive copy, so that a restored file stamped with the current
  // time would be noticed.
  struct utimbuf times{1'600'000'000, 1'600'000'000};
  ASSERT_EQ(::utime(t.drivePath.c_str(), &times), 0);
  std::vector<std::pair<int64_t, int64_t>> reports;
  auto progress = [&](int64_t i, int64_t n) { reports.emplace_back(i, n); };

  // Nothing comes back while staging is active.
  EXPECT_EQ(restoreToArchive(*t.fx.manifest, t.settings(), t.picture(), progress), RestoreResult{});
  // The refusal comes before the first row, so not even progress is reported.
  EXPECT_TRUE(reports.empty());

  EXPECT_EQ(restoreToArchive(*t.fx.manifest, t.settings("library"), t.picture(), progress),
            (RestoreResult{1, 0, 0}));
  // One evicted row gives exactly one report: row 1 of 1.
  EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{{1, 1}}));
  EXPECT_EQ(fio::readFile(t.p.destPath), fio::readFile(t.drivePath));
  struct stat st;
  ASSERT_EQ(::stat(t.p.destPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1'600'000'000);
  auto row = t.fx.copyRow(t.p.key, "archive");
  EXPECT_EQ(row->path, t.p.destPath);
  EXPECT_TRUE(row->verifiedAt);
  EXPECT_FALSE(t.inPassThrough(t.p.key));
  // The photo counts as staged again with its full size, and nothing is left evicted.
  EXPECT_EQ(counts(*t.fx.manifest), (Counts{1, t.p.size, 0}));
}

// Every case gets a fresh bed, so a damaged drive or row cannot affect the next one.
TEST(StagingRestore, LeavesFilesItCannotProveOrPlace) {
  struct Case {
    const char* name;
    std::function<void(EvictedBed&)> setup;
    RestoreResult want;
    bool archiveFileAfter;  // something is at the archive path afterwards
  } cases[] = {
      {"archive path occupied",
       [](EvictedBed& t) { t.fx.tmp.write("archive/" + t.p.rel, "someone else's"); },
       {0, 1, 0}, true},
      {"drive not connected",
       [](EvictedBed& t) { std::filesystem::rename(t.drive.root, t.fx.tmp / "unplugged"); },
       {0, 1, 0}, false},
      {"drive copy changed at the same size",
       [](EvictedBed& t) {
         // Flipping one bit keeps the size, so only the hash can reveal the change. The expected
         // result is failed rather than unreachable, since a source was found and its copy did not
         // prove.
         std::string bytes = *fio::readFile(t.drivePath);
         bytes[0] ^= 1;
         fio::replaceFile(t.drivePath, bytes);
       },
       {0, 0, 1}, false},
      {"archive path leaves the archive",
       [](EvictedBed& t) {
         ManifestSql::run(*t.fx.manifest, "UPDATE files SET dest_path = ? WHERE quick_key = ?",
                                  {t.fx.archive + "/../escaped.jpg", t.p.key});
       },
       {0, 0, 1}, false},
      {"in the library's trash",
       [](EvictedBed& t) {
         // A file in the trash is neither failed nor unreachable: all three counters stay zero.
         ManifestSql::run(*t.fx.manifest,
             "INSERT INTO library_marks (quick_key, deleted_at) VALUES (?, '2024-06-01')",
             {t.p.key});
       },
       {0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EvictedBed t;
    const std::string before = *fio::readFile(t.drivePath);
    c.setup(t);
    EXPECT_EQ(restoreToArchive(*t.fx.manifest, t.settings("library"), t.picture()), c.want);
    EXPECT_EQ(fio::exists(t.p.destPath), c.archiveFileAfter);
    if (c.archiveFileAfter) {
      EXPECT_EQ(fio::readFile(t.p.destPath), "someone else's");
    }
    EXPECT_FALSE(fio::exists(t.fx.tmp / "escaped.jpg"));
    // This holds for the escaping case too, because its setup changes dest_path in files and
    // leaves the path in copies alone.
    EXPECT_EQ(t.archiveRowPath(t.p), "evicted:" + t.p.destPath);
  }
}

}  // namespace
}  // namespace qf::Staging
