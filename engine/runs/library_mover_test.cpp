/*
 * Exercises the library move against real folders, a real manifest database and a real config.json
 * under a temporary folder. The fixture's cases follow one path: photos are written and recorded
 * under the old root, the move runs, and then the result counts, the manifest rows, the settings
 * and both folder trees are compared. Interrupted moves are staged either by making the settings
 * unwritable or by setting the pending mark by hand, and then running the move again. The folder
 * helpers at the end need no manifest and are tested without the fixture.
 */
#include "engine/core/manifest_sql.h"
#include "engine/runs/library_mover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/library_owner.h"
#include "engine/core/quick_key.h"
#include "tests/support/temp_dir.h"
#include "tests/support/without_file_override.h"

namespace qf {
namespace {

// Holds one library at old, an empty target at new and the state folder beside them. Members are
// destroyed in reverse order, so the manifest closes before the temporary folder that contains its
// database goes away; keep dir declared first.
class LibraryMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldRoot = dir / "old";
    newRoot = dir / "new";
    state = dir / "state";
    fileio::makeDirs(state);
    m = Manifest::open(state + "/manifest.db").value();
    config.archive = oldRoot;
    config.stateDir = state;
    // The "notify" member has no part in the move; it is there so that a test can see that
    // rewriting "archive" keeps the other settings.
    ASSERT_TRUE(fileio::replaceFile(state + "/config.json", R"({"archive": "old", "notify": false})").ok());
  }
  // A photo with its archive file at old/rel.
  std::string addPhoto(const std::string& key, const std::string& rel, const std::string& bytes) {
    // The file must exist before the import is recorded, because its digest is read back from
    // disk. Tests that need a missing file therefore delete it afterwards.
    const std::string path = dir.write("old/" + rel, bytes);
    EXPECT_TRUE(m->recordImport({key, QuickKey::fullHash(path).value(), static_cast<int64_t>(bytes.size()),
                                 fileio::lastComponent(rel), path, "t", "v", std::nullopt, std::nullopt})
                    .ok());
    return path;
  }
  LibraryMove::Result move(LibraryMove::CapacityReader capacity = {}) {
    // A fixed 1 TiB (2^40 bytes) stands in for the volume's free space, so the outcome doesn't
    // depend on the machine running the tests.
    if (!capacity) capacity = [](const std::string&) { return std::optional<int64_t>(1LL << 40); };
    return LibraryMove::move(*m, config, state, newRoot, {}, capacity);
  }
  // Each row is key, the file's path, and the archive copy's path. The third column is NULL when
  // there is no archive copy row, and equals the second when that row stores no path of its own.
  std::vector<Manifest::Row> paths() {
    // The archive copy's path as readers take it: its own, else its file's.
    return ManifestSql::rows(*m, "SELECT f.quick_key, f.dest_path,"
                        " CASE WHEN c.quick_key IS NOT NULL THEN COALESCE(c.path, f.dest_path) END"
                        " FROM files f LEFT JOIN copies c"
                        " ON c.quick_key = f.quick_key AND c.dest_id = 'archive' ORDER BY f.quick_key");
  }
  testing::TempDir dir;
  std::string oldRoot, newRoot, state;
  std::unique_ptr<Manifest> m;
  Config config{"/unused"};
};

TEST_F(LibraryMoveTest, RefusesTheLibraryDrivesRecordsAndForeignLibraries) {
  fileio::makeDirs(oldRoot);
  fileio::makeDirs(dir / "drives/D");
  config.mirrors = {MirrorSpec{"backup", dir / "drives/D", std::nullopt, true}};
  const std::string foreign = dir / "foreign";
  fileio::makeDirs(foreign + "/.quietframe");
  ASSERT_TRUE(fileio::replaceFile(LibraryOwner::markerPath(foreign), R"({"install": "SOMEONE-ELSE"})").ok());
  ASSERT_EQ(::symlink(oldRoot.c_str(), (dir / "link").c_str()), 0);
  struct Case {
    std::string to;
    std::optional<std::string> reason;
  };
  // Links are tried both as the target itself and as the parent of folders that don't exist yet,
  // which must resolve through the nearest existing part. The temporary folder holds the library,
  // the drive and the state folder at once, so its case also fixes that the library's reason is
  // given first.
  const Case cases[] = {
      {oldRoot, "that's where the library already is"},
      {dir / "link", "that's where the library already is"},
      {oldRoot + "/not/yet", "that folder is inside the library"},
      {dir / "link/not/yet", "that folder is inside the library"},
      {dir.path(), "the library is inside that folder"},
      {dir / "drives/D", "that folder is (or holds) the backup drive “backup”"},
      {dir / "drives/D/x", "that folder is (or holds) the backup drive “backup”"},
      {dir / "drives", "that folder is (or holds) the backup drive “backup”"},
      {state, "that folder holds Quietframe's own records"},
      {state + "/sub", "that folder holds Quietframe's own records"},
      {foreign, "that folder is another Quietframe's library (the App Store and website versions each keep their own)"},
      {dir / "fresh/Photos", std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.to);
    EXPECT_EQ(LibraryMove::refusal(config, state, tc.to), tc.reason);
  }
  // With no state directory given, that check drops out and the same folder is acceptable.
  EXPECT_EQ(LibraryMove::refusal(config, std::nullopt, state), std::nullopt);
}

// Four photos take the four ways a row can go: "a" is copied, "b" is already at the new place,
// "gone" has lost its file, and "purged" is marked as deleted.
TEST_F(LibraryMoveTest, MovesEveryRecordedFileAndLeavesTheRest) {
  const std::string a = addPhoto("a", "2024/2024-01-01/A.JPG", "aaa");
  addPhoto("b", "2024/2024-01-02/B.JPG", "bbbb");
  addPhoto("gone", "2024/2024-01-02/G.JPG", "g");
  ::unlink((oldRoot + "/2024/2024-01-02/G.JPG").c_str());
  addPhoto("purged", "2023/2023-01-01/P.JPG", "p");
  ::unlink((oldRoot + "/2023/2023-01-01/P.JPG").c_str());
  ASSERT_TRUE(ManifestSql::run(*m, "UPDATE copies SET path = ? WHERE quick_key='purged'",
                           {"deleted:" + oldRoot + "/2023/2023-01-01/P.JPG"}).ok());
  // The same bytes as the recorded photo, so it counts as already there; different bytes at this
  // path would stop the move.
  dir.write("new/2024/2024-01-02/B.JPG", "bbbb");  // from an earlier, interrupted run
  // No manifest row names this file, so it must stay, and with it the old root.
  dir.write("old/notes/readme.txt", "not the library's");
  dir.write("old/2023/.DS_Store", "");
  dir.write("old/.quietframe/journal.jsonl", "{\"line\":1}\n");
  std::vector<std::pair<int64_t, int64_t>> reports;
  // Unknown capacity must not block the move, so the reader gives nothing here.
  const auto r = LibraryMove::move(*m, config, state, newRoot,
                                   [&](int64_t d, int64_t t) { reports.push_back({d, t}); },
                                   [](const std::string&) { return std::nullopt; });
  EXPECT_EQ(r.failed, std::vector<std::string>{});
  EXPECT_EQ(r.copied, 1);
  EXPECT_EQ(r.already, 1);
  EXPECT_EQ(r.missing, 1);
  EXPECT_EQ(r.notOnDisk, 1);
  // Both "a" and "b" lose their old file, although this run copied only "a"; the other two had
  // none to remove.
  EXPECT_EQ(r.removedOld, 2);
  EXPECT_TRUE(r.moved);
  // Progress counts rows rather than copies: the two photos without a file are reported too.
  EXPECT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports.back(), (std::pair<int64_t, int64_t>{4, 4}));
  // The "deleted:" prefix survives while the path behind it is re-pointed, so the purged photo
  // still reads as deleted.
  EXPECT_EQ(paths(), (std::vector<Manifest::Row>{
                         {"a", newRoot + "/2024/2024-01-01/A.JPG", newRoot + "/2024/2024-01-01/A.JPG"},
                         {"b", newRoot + "/2024/2024-01-02/B.JPG", newRoot + "/2024/2024-01-02/B.JPG"},
                         {"gone", newRoot + "/2024/2024-01-02/G.JPG", newRoot + "/2024/2024-01-02/G.JPG"},
                         {"purged", newRoot + "/2023/2023-01-01/P.JPG", "deleted:" + newRoot + "/2023/2023-01-01/P.JPG"},
                     }));
  // Only the marked path is stored apart from its file's.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT quick_key FROM copies WHERE dest_id = 'archive' AND path IS NOT NULL"),
            (std::vector<Manifest::Row>{{"purged"}}));
  EXPECT_EQ(fileio::readFile(newRoot + "/2024/2024-01-01/A.JPG"), "aaa");
  EXPECT_EQ(fileio::readFile(newRoot + "/.quietframe/journal.jsonl"), "{\"line\":1}\n");
  EXPECT_FALSE(fileio::exists(a));
  EXPECT_FALSE(fileio::exists(oldRoot + "/.quietframe"));
  EXPECT_FALSE(fileio::exists(oldRoot + "/2023"));
  EXPECT_TRUE(fileio::exists(oldRoot + "/notes/readme.txt"));
  EXPECT_FALSE(fileio::exists(oldRoot + "/2024"));
  auto settings = json::parse(*fileio::readFile(state + "/config.json"));
  EXPECT_EQ(settings["archive"], newRoot);
  EXPECT_EQ(settings["notify"], false);
  EXPECT_EQ(LibraryMove::pending(*m), std::nullopt);
}

TEST_F(LibraryMoveTest, StopsBeforeRecordingAnythingWhenAFileCannotMove) {
  addPhoto("a", "2024/2024-01-01/A.JPG", "aaa");
  addPhoto("b", "2024/2024-01-02/B.JPG", "bbbb");
  dir.write("new/2024/2024-01-02/B.JPG", "other");
  const auto before = paths();
  auto r = move();
  EXPECT_EQ(r.failed, std::vector<std::string>{newRoot + "/2024/2024-01-02/B.JPG (a different file is already there)"});
  EXPECT_FALSE(r.moved);
  // One conflicting file stops the whole move: "a" had nothing in its way, yet it is neither
  // counted nor left at the new place.
  EXPECT_EQ(r.copied, 0);
  EXPECT_FALSE(fileio::exists(newRoot + "/2024/2024-01-01"));
  EXPECT_EQ(fileio::readFile(newRoot + "/2024/2024-01-02/B.JPG"), "other");
  EXPECT_EQ(paths(), before);
  EXPECT_EQ(LibraryMove::pending(*m), std::nullopt);

  // A photo recorded outside both folders stops the move before any copy.
  ::unlink((newRoot + "/2024/2024-01-02/B.JPG").c_str());
  ASSERT_TRUE(m->recordImport({"x", "s", 1, "X.JPG", "/elsewhere/X.JPG", "t", "v", std::nullopt, std::nullopt}).ok());
  r = move();
  EXPECT_EQ(r.failed, std::vector<std::string>{"1 photo(s) are recorded outside " + oldRoot + ", e.g. /elsewhere/X.JPG"});
  EXPECT_FALSE(fileio::exists(newRoot + "/2024/2024-01-01/A.JPG"));
}

TEST_F(LibraryMoveTest, NeedsRoomForTheFilesPlusAMargin) {
  addPhoto("a", "2024/2024-01-01/A.JPG", std::string(30, 'a'));
  // The move asks for the files' 30 bytes plus 512 MiB. With margin + 29 available it is one byte
  // short, with margin + 30 it just fits. The needed figure in the result is 30, without the
  // margin.
  const int64_t margin = 512LL * 1024 * 1024;
  auto r = move([&](const std::string&) { return std::optional<int64_t>(margin + 29); });
  EXPECT_EQ(r.noRoom, (std::pair<int64_t, int64_t>{30, margin + 29}));
  EXPECT_FALSE(fileio::exists(newRoot + "/2024"));
  r = move([&](const std::string&) { return std::optional<int64_t>(margin + 30); });
  EXPECT_TRUE(r.moved);
}

TEST_F(LibraryMoveTest, AMoveWhoseSettingsCouldNotBeWrittenFinishesWhenRunAgain) {
  addPhoto("a", "2024/2024-01-01/A.JPG", "aaa");
  dir.write("old/.quietframe/journal.jsonl", "old journal\n");
  dir.write("new/.quietframe/journal.jsonl", "partial");  // a copy cut short earlier
  // Valid JSON but not an object, so writeArchive refuses it and the move halts after the manifest
  // was re-pointed.
  ASSERT_TRUE(fileio::replaceFile(state + "/config.json", "[not an object]").ok());
  auto r = move();
  EXPECT_FALSE(r.moved);
  EXPECT_EQ(r.failed, std::vector<std::string>{"config.json couldn't be written; run Move Library again to finish"});
  EXPECT_EQ(LibraryMove::pending(*m), (LibraryMove::Pending{oldRoot, newRoot}));
  // Old files go only once the settings name the new folder; until then both copies must exist.
  EXPECT_TRUE(fileio::exists(oldRoot + "/2024/2024-01-01/A.JPG"));
  EXPECT_EQ(fileio::readFile(newRoot + "/.quietframe/journal.jsonl"), "old journal\n");
  EXPECT_TRUE(fileio::exists(oldRoot + "/.quietframe/journal.jsonl"));

  ASSERT_TRUE(fileio::replaceFile(state + "/config.json", "{}").ok());
  r = move();
  EXPECT_TRUE(r.moved);
  // The rows already point at the new folder, so nothing is left to copy or match; the second run
  // only writes the settings and clears the old folder.
  EXPECT_EQ(r.copied + r.already, 0);
  EXPECT_EQ(r.removedOld, 1);
  EXPECT_FALSE(fileio::exists(oldRoot));
  EXPECT_EQ(LibraryMove::pending(*m), std::nullopt);
}

// Interrupted after the settings already named the new folder: the run again
// tidies the old folder and never touches the library's own files.
TEST_F(LibraryMoveTest, ResumingAfterTheSettingsWereRewrittenTidiesTheOldFolder) {
  addPhoto("a", "2024/2024-01-01/A.JPG", "aaa");
  dir.write("old/.quietframe/journal.jsonl", "journal\n");
  ASSERT_TRUE(move().moved);
  // As if the old files had not been removed yet.
  dir.write("old/2024/2024-01-01/A.JPG", "aaa");
  dir.write("old/.quietframe/journal.jsonl", "journal\n");
  // Together with the changed archive below, this is the state after an interruption between the
  // settings write and the tidying. The library and the target are now the same folder, so only
  // the mark still names the old one.
  ASSERT_TRUE(m->metaSet(LibraryMove::pendingKey, json::compact({{"from", oldRoot}, {"to", newRoot}})).ok());
  config.archive = newRoot;
  auto r = move();
  EXPECT_TRUE(r.moved);
  EXPECT_EQ(r.removedOld, 1);
  EXPECT_FALSE(fileio::exists(oldRoot));
  EXPECT_EQ(fileio::readFile(newRoot + "/2024/2024-01-01/A.JPG"), "aaa");
  EXPECT_EQ(fileio::readFile(newRoot + "/.quietframe/journal.jsonl"), "journal\n");
  // Without a mark a move onto the library itself changes nothing.
  r = move();
  EXPECT_TRUE(r.moved);
  EXPECT_EQ(fileio::readFile(newRoot + "/2024/2024-01-01/A.JPG"), "aaa");
}

// The check writes as the move will: it makes the missing folders and a
// file, and takes them away again.
TEST(LibraryMoveFolders, UnwritableTriesTheWriteAndLeavesNothing) {
  testing::TempDir dir;
  fileio::makeDirs(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0555);
  dir.write("a-file", "x");
  // A process that bypasses permission bits, such as one run by root, could write into the 0555
  // folder, and the two "locked" cases would prove nothing.
  const testing::WithoutFileOverride bound;
  ASSERT_TRUE(bound.permissionsBind());
  struct Case {
    std::string to;
    std::optional<std::string> why;
  } cases[] = {
      {dir / "new/Photos", std::nullopt},
      {dir.path(), std::nullopt},
      {dir / "locked/Photos", "can't make the folder " + dir / "locked/Photos" + ": Permission denied"},
      {dir / "locked", "can't write in " + dir / "locked" + ": Permission denied"},
      {dir / "a-file/Photos", "can't make the folder " + dir / "a-file/Photos" + ": Not a directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(LibraryMove::unwritable(c.to), c.why) << c.to;
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) left.push_back(e.path().string());
  std::sort(left.begin(), left.end());
  // Even "new", the missing parent of the first target, is gone again. The paths are sorted
  // because directory iteration has no fixed order.
  EXPECT_EQ(left, (std::vector<std::string>{dir / "a-file", dir / "locked"}));
  ::chmod((dir / "locked").c_str(), 0755);
}

TEST(LibraryMoveFolders, RemoveEmptyFoldersKeepsFoldersWithContent) {
  testing::TempDir dir;
  dir.write("root/a/b/c/.DS_Store", "");
  dir.write("root/a/keep.txt", "x");
  dir.write("root/d/.hidden", "x");
  fileio::makeDirs(dir / "root/e/f");
  // Works from the bottom up: c holds only .DS_Store and goes, which leaves b empty, so it goes
  // too, while keep.txt holds a. Another hidden file, as in d, counts as content.
  LibraryMove::removeEmptyFolders(dir / "root");
  EXPECT_FALSE(fileio::exists(dir / "root/a/b"));
  EXPECT_TRUE(fileio::exists(dir / "root/a/keep.txt"));
  EXPECT_TRUE(fileio::exists(dir / "root/d/.hidden"));
  EXPECT_FALSE(fileio::exists(dir / "root/e"));
  std::filesystem::remove_all(dir / "root/a");
  std::filesystem::remove_all(dir / "root/d");
  // With a and d gone nothing is left inside, so this time the root itself is removed.
  LibraryMove::removeEmptyFolders(dir / "root");
  EXPECT_FALSE(fileio::exists(dir / "root"));
}

}  // namespace
}  // namespace qf
