/*
 * Checks eviction against real files and a real manifest, mostly by comparing three things after a
 * pass: the returned counts, the file on disk and its archive copy row. The cases cover who may
 * leave, what happens when the file or the row cannot change, rows that point outside the archive,
 * and the release of left-behind files. Folder tidying and the totals are tested separately. Table
 * tests build a new bed or folder for each case, while the fixture tests inherit one.
 */
#include "engine/protection/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "engine/core/manifest_sql.h"
#include "tests/support/staging_test_bed.h"

namespace qf::Staging {
namespace {

namespace fio = qf::fileio;
using testing::Bed;
using Photo = Bed::Photo;

// Inheriting from Bed lets a TEST_F body call photo, settings and picture directly; gtest
// constructs a new fixture, and so a new bed, for each test.
class StagingTest : public ::testing::Test, public Bed {};
const std::string kDay = Bed::day;

// The first case is the one that goes; most of the others change a single condition from it, so a
// wrong result points at that condition.
TEST(Staging, EvictReleasesOnlyProtectedFilesOfTheStagingSet) {
  struct Case {
    const char* name;
    bool onDrive = true, passThrough = true;
    std::function<Config(Bed&)> settings;
    bool goes;
  } cases[] = {
      {"protected by one drive copy", true, true, [](Bed& t) { return t.settings(); }, true},
      {"library mode", true, true, [](Bed& t) { return t.settings("library"); }, false},
      {"staging blocked: no destination counts", true, true,
       [](Bed& t) {
         Config c = t.settings();
         // Without drives, no destination outside the archive is left to hold a copy, although the
         // drive copy's row still exists.
         c.mirrors.clear();
         return c;
       },
       false},
      {"no verified copy outside the archive", false, true, [](Bed& t) { return t.settings(); },
       false},
      {"no destination admits the file (E = 0), required_copies 1", true, true,
       [](Bed& t) {
         Config c = t.settings();
         // The only drive now takes nothing but mov files, so x.jpg has a verified copy there but
         // no destination that admits it.
         c.mirrors[0].extensions = std::set<std::string>{"mov"};
         return c;
       },
       false},
      {"required_copies 2 with one drive: one drive copy is enough", true, true,
       [](Bed& t) { return t.settings("staging", 2); }, true},
      {"outside the staging set", true, false, [](Bed& t) { return t.settings(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bed t;
    Photo p = t.photo("x.jpg", c.onDrive, c.passThrough);
    EvictResult r = evict(*t.fx.manifest, c.settings(t), t.picture(), false, false);
    // The key list is expected empty even when the file goes, because a real pass does not fill
    // it.
    EXPECT_EQ(r, (EvictResult{c.goes ? 1 : 0, c.goes ? p.size : 0, 0, {}}));
    EXPECT_EQ(fio::exists(p.destPath), !c.goes);
    auto row = t.fx.copyRow(p.key, "archive");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->path, c.goes ? "evicted:" + p.destPath : p.destPath);
    EXPECT_EQ(row->verifiedAt.has_value(), !c.goes);
    // The time stamp is written only after a pass that evicted something, so its presence must
    // match the outcome.
    EXPECT_EQ(t.fx.manifest->metaGet("staging_last_evict").has_value(), c.goes);
  }
}

TEST_F(StagingTest, EvictTidiesFoldersAndCountsAFileAlreadyGone) {
  Photo a = photo("a.jpg", true, true, "aaaa");
  Photo b = photo("b.jpg", true, true, "bbbbbb");
  fio::replaceFile(fx.archive + "/2024/.DS_Store", "");
  // Deleting the file by hand leaves its row staged, which is the state the pass has to settle.
  ASSERT_EQ(::unlink(b.destPath.c_str()), 0);

  EvictResult r = evict(*fx.manifest, settings(), picture(), false, false);
  // The missing file counts as well, with its recorded size: 4 + 6 = 10 bytes.
  EXPECT_EQ(r, (EvictResult{2, 10, 0, {}}));
  EXPECT_EQ(archiveRowPath(b), "evicted:" + b.destPath);
  EXPECT_FALSE(fio::exists(fx.archive + "/2024"));  // day folder, then year folder with .DS_Store
  EXPECT_TRUE(fio::isDirectory(fx.archive));        // the archive itself stays

  // An evicted file is never a candidate again.
  EXPECT_EQ(evict(*fx.manifest, settings(), picture(), false, false), EvictResult{});
  // Both rows are now counted as evicted, and neither adds to the staged bytes.
  EXPECT_EQ(counts(*fx.manifest), (Counts{0, 0, 2}));
}

TEST_F(StagingTest, EvictKeepsRowsTrueWhenTheFileOrTheRowCannotChange) {
  // The archive path holds a folder: it cannot be removed, so the row goes back.
  Photo p = photo("x.jpg");
  // Replacing the file with a folder that has content makes unlink fail with an error other than
  // ENOENT, which is what leads to the undo of the mark.
  ASSERT_EQ(::unlink(p.destPath.c_str()), 0);
  fx.tmp.write("archive/" + kDay + "x.jpg/inside", "something");
  auto before = fx.copyRow(p.key, "archive");
  EXPECT_EQ(evict(*fx.manifest, settings(), picture(), false, false), (EvictResult{0, 0, 1, {}}));
  auto after = fx.copyRow(p.key, "archive");
  EXPECT_EQ(after->path, before->path);
  // The old verification time must return too, not just the path; a row without it would no longer
  // count as a verified copy.
  EXPECT_EQ(after->verifiedAt, before->verifiedAt);
  EXPECT_FALSE(fx.manifest->metaGet("staging_last_evict"));

  // The row cannot be marked: the file must stay.
  Photo q = photo("y.jpg");
  // The trigger aborts any update that would write an evicted path, so marking fails while the
  // rest of the manifest keeps working.
  ASSERT_TRUE(ManifestSql::exec(*fx.manifest, "CREATE TRIGGER no_evict BEFORE UPDATE ON copies"
                         " WHEN NEW.path LIKE 'evicted:%' BEGIN SELECT RAISE(ABORT, 'no'); END")
                  .ok());
  // Two fail because x.jpg is still staged from the first half and now meets the trigger as well.
  EXPECT_EQ(evict(*fx.manifest, settings(), picture(), false, false).failed, 2);
  EXPECT_TRUE(fio::exists(q.destPath));
  EXPECT_EQ(archiveRowPath(q), q.destPath);
}

TEST_F(StagingTest, EvictLeavesPathsOutsideTheArchiveAndMalformedKeys) {
  // A row pointing out of the archive through "..", and one whose key is not
  // a quick key (a manifest from a snapshot is outside input).
  Photo escape = fx.addPhoto("../outside/e.jpg", "escaping bytes");
  copyToDrive(escape);
  addPassThrough(escape.key);
  Photo bad = photo("bad.jpg");
  // The key is changed in all three tables so that the rows still join; otherwise the photo would
  // drop out before its key is looked at.
  ASSERT_TRUE(ManifestSql::exec(*fx.manifest, "UPDATE files SET quick_key = 'NOT-A-KEY' WHERE dest_path LIKE '%bad.jpg';"
                         "UPDATE copies SET quick_key = 'NOT-A-KEY' WHERE path LIKE '%bad.jpg';"
                         "UPDATE pass_through SET quick_key = 'NOT-A-KEY' WHERE quick_key = '" +
                         bad.key + "'")
                  .ok());
  // The dry run must skip the same rows, or its preview would promise files that the real pass
  // keeps.
  EXPECT_EQ(evict(*fx.manifest, settings(), picture(), false, true), EvictResult{});
  EXPECT_EQ(evict(*fx.manifest, settings(), picture(), false, false), EvictResult{});
  EXPECT_TRUE(fio::exists(fx.tmp / "outside/e.jpg"));
  EXPECT_TRUE(fio::exists(bad.destPath));
}

// The three photos differ in length, so the byte sums show which of them were counted.
TEST_F(StagingTest, DryRunAndReleaseOfLeftBehindFiles) {
  Photo inSet = photo("a.jpg", true, true, "aa");
  Photo left = photo("b.jpg", true, false, "bbb");
  photo("c.jpg", false, false);  // left behind, not protected

  const EvictResult preview = evict(*fx.manifest, settings(), picture(), true, true);
  EXPECT_EQ(preview, (EvictResult{1, 3, 0, {left.key}}));
  EXPECT_EQ(evict(*fx.manifest, settings(), picture(), false, true),
            (EvictResult{1, 2, 0, {inSet.key}}));
  EXPECT_TRUE(fio::exists(left.destPath) && fio::exists(inSet.destPath));
  EXPECT_FALSE(inPassThrough(left.key));
  EXPECT_FALSE(fx.manifest->metaGet("staging_last_evict"));

  // The release takes the left-behind photo together with the one already in the set: 2 files and
  // 2 + 3 = 5 bytes. The unprotected c.jpg stays out of both.
  EXPECT_EQ(releaseLeftBehind(*fx.manifest, settings(), picture()), (EvictResult{2, 5, 0, {}}));
  EXPECT_TRUE(inPassThrough(left.key));
  EXPECT_FALSE(fio::exists(left.destPath) || fio::exists(inSet.destPath));
  // The unprotected photo is still left behind, yet it is no candidate to go, so the preview is
  // empty.
  EXPECT_EQ(evict(*fx.manifest, settings(), picture(), true, true), EvictResult{});
  EXPECT_EQ(releaseLeftBehind(*fx.manifest, settings("library"), picture()), EvictResult{});
}

TEST_F(StagingTest, RemoveEmptyParentsStopsAtContentAndAtTheRoot) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // below the archive, besides the day folder
    bool dayGoes, yearGoes;
  } cases[] = {
      {"both empty", {}, true, true},
      {".DS_Store only counts as empty", {"2024/2024-05-01/.DS_Store", "2024/.DS_Store"}, true, true},
      {"a hidden part file keeps the day", {"2024/2024-05-01/.x.jpg.part"}, false, false},
      {"another day keeps the year", {"2024/2024-05-02/y.jpg"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    const std::string root = tmp / "archive";
    fio::makeDirs(root + "/2024/2024-05-01");
    for (const auto& f : c.files) tmp.write("archive/" + f, "");
    // The file gone.jpg need not exist, since only its parent folders matter. The root is spelled
    // with "/./" to show that it is standardised before the comparison.
    removeEmptyParents(root + "/2024/2024-05-01/gone.jpg", root + "/./");
    EXPECT_EQ(fio::exists(root + "/2024/2024-05-01"), !c.dayGoes);
    EXPECT_EQ(fio::exists(root + "/2024"), !c.yearGoes);
    EXPECT_TRUE(fio::isDirectory(root));
  }
  // A file directly in the root, or outside it, removes nothing.
  testing::TempDir tmp;
  fio::makeDirs(tmp / "root");
  fio::makeDirs(tmp / "elsewhere/empty");
  removeEmptyParents(tmp / "root/x.jpg", tmp / "root");
  // The folder is empty and could be removed, so only the root limit keeps it.
  removeEmptyParents(tmp / "elsewhere/empty/x.jpg", tmp / "root");
  EXPECT_TRUE(fio::isDirectory(tmp / "root"));
  EXPECT_TRUE(fio::isDirectory(tmp / "elsewhere/empty"));
}

TEST_F(StagingTest, CountsLeaveDeletedCopiesOut) {
  Photo a = photo("a.jpg", true, true, "aaaa");
  Photo b = photo("b.jpg", true, true, "bb");
  Photo c = photo("c.jpg", true, true, "c");
  // Only the path changes here and verified_at stays set, so the totals must recognise a deleted
  // copy by its prefix.
  ASSERT_TRUE(ManifestSql::run(*fx.manifest, "UPDATE copies SET path = 'deleted:' || COALESCE(path, ?) WHERE quick_key = ?"
                              " AND dest_id = 'archive'",
                              {c.destPath, c.key})
                  .ok());
  ASSERT_TRUE(ManifestSql::run(*fx.manifest, "UPDATE copies SET path = 'evicted:' || COALESCE(path, ?), verified_at = NULL"
                              " WHERE quick_key = ? AND dest_id = 'archive'",
                              {b.destPath, b.key})
                  .ok());
  // Only a.jpg is still staged, with 4 bytes; b.jpg is the one evicted, and c.jpg appears in
  // neither count.
  EXPECT_EQ(counts(*fx.manifest), (Counts{1, 4, 1}));
}

}  // namespace
}  // namespace qf::Staging
