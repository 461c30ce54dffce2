/*
 * Runs mirrorOne against real files in a temporary folder holding an archive and a drive. Each
 * test looks at the traces a call can leave: the file on the drive, the copy row in the manifest
 * and the line in the drive's journal. A new proven copy leaves all three, a matching file already
 * there gets only the row, and a refused or failed call leaves none and keeps what was on the
 * drive.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "engine/core/journal.h"
#include "engine/core/local_time.h"
#include "engine/importing/mirrors.h"
#include "engine/importing/placement.h"
#include "tests/support/mirror_test_fixture.h"

namespace qf::Mirrors {
namespace {

using testing::MirrorFixture;

// The name already ends in "_1", so the first numbered alternative is IMG_0001_1_1.JPG, not
// IMG_0001_2.JPG.
const std::string kRel = "2024/2024-05-01/IMG_0001_1.JPG";
const std::string kBytes = "the bytes of one photo";

std::vector<json::Value> journalLines(const std::string& root) {
  std::vector<json::Value> lines;
  std::ifstream in(Journal::path(root));
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

// Gives -1 when the file can't be read, which matches no time the tests set.
int64_t mtimeSeconds(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) : -1;
}

TEST(MirrorOne, CopiesVerifiesRecordsAndJournals) {
  MirrorFixture fx;
  auto p = fx.addPhoto(kRel, kBytes, "IMG_0001.JPG");
  // Leaves the access time alone and sets a modification time in the past, so a copy stamped with
  // the current time would fail the check below.
  struct timespec old[2] = {{0, UTIME_OMIT}, {1714557600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.destPath.c_str(), old, 0), 0);
  auto drive = fx.drive("usb");

  ASSERT_TRUE(mirrorOne(*fx.manifest, p.key, p.sha, p.size, p.destPath, kRel, drive, 7));

  const std::string dest = drive.root + "/" + kRel;
  EXPECT_EQ(fileio::readFile(dest), kBytes);
  EXPECT_EQ(mtimeSeconds(dest), 1714557600);  // the source's modification time
  EXPECT_FALSE(fileio::exists(Importer::partialPath(dest)));

  auto row = fx.copyRow(p.key, "usb");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->path, dest);
  EXPECT_EQ(row->sha, p.sha);
  EXPECT_EQ(row->size, std::to_string(p.size));
  ASSERT_TRUE(row->verifiedAt);
  EXPECT_TRUE(localtime::parseIsoTimestamp(*row->verifiedAt));

  auto lines = journalLines(drive.root);
  ASSERT_EQ(lines.size(), 1u);
  // src_name is the last part of the relative path, hence IMG_0001_1.JPG although the photo was
  // added as IMG_0001.JPG. imported_at equals the row's verifiedAt because one timestamp serves
  // both.
  const json::Value want = {{"type", "file"},          {"quick_key", p.key},
                            {"sha256", p.sha},          {"size", p.size},
                            {"src_name", "IMG_0001_1.JPG"}, {"dest", kRel},
                            {"imported_at", *row->verifiedAt}, {"verified", true},
                            {"session_id", 7},          {"mirror_of", "archive"}};
  EXPECT_EQ(lines[0], want);

  // Without a session the line says null.
  auto q = fx.addPhoto("2024/2024-05-01/b.jpg", "other bytes");
  ASSERT_TRUE(mirrorOne(*fx.manifest, q.key, q.sha, q.size, q.destPath, q.rel, drive,
                        std::nullopt));
  lines = journalLines(drive.root);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1]["session_id"].is_null());
}

// The row and the journal line are written only after the copy is proven, so a digest that doesn't
// match must leave neither, nor a file under the final name.
TEST(MirrorOne, ReadBackMismatchRecordsNothingAndLeavesNoFile) {
  MirrorFixture fx;
  auto p = fx.addPhoto(kRel, kBytes);
  auto drive = fx.drive("usb");
  // The bytes copied are not the bytes announced: the read-back refuses them.
  const std::string wrongSha(64, '0');
  EXPECT_FALSE(mirrorOne(*fx.manifest, p.key, wrongSha, p.size, p.destPath, kRel, drive, 1));
  EXPECT_FALSE(fileio::exists(drive.root + "/" + kRel));
  EXPECT_FALSE(fx.copyRow(p.key, "usb"));
  EXPECT_FALSE(fileio::exists(Journal::path(drive.root)));
}

TEST(MirrorOne, FileAlreadyThatMatchesIsRecordedWithoutCopyOrJournal) {
  MirrorFixture fx;
  auto p = fx.addPhoto(kRel, kBytes);
  auto drive = fx.drive("usb");
  const std::string dest = fx.tmp.write("drives/usb/" + kRel, kBytes);
  struct stat before;
  ASSERT_EQ(::stat(dest.c_str(), &before), 0);

  ASSERT_TRUE(mirrorOne(*fx.manifest, p.key, p.sha, p.size, p.destPath, kRel, drive, 1));
  struct stat after;
  ASSERT_EQ(::stat(dest.c_str(), &after), 0);
  // A copy is written as a new file and then takes the name, which would change the inode; the
  // same number shows that the matching file was left alone.
  EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced
  auto row = fx.copyRow(p.key, "usb");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->verifiedAt);
  EXPECT_FALSE(fileio::exists(Journal::path(drive.root)));
}

TEST(MirrorOne, FilesWeDidNotWriteKeepTheirPlace) {
  MirrorFixture fx;
  auto p = fx.addPhoto(kRel, kBytes);
  auto drive = fx.drive("usb");
  const std::string dest = fx.tmp.write("drives/usb/" + kRel, "a stray older file");
  const std::string next = drive.root + "/2024/2024-05-01/IMG_0001_1_1.JPG";

  auto copy = mirrorOne(*fx.manifest, p.key, p.sha, p.size, p.destPath, kRel, drive, 1);
  ASSERT_TRUE(copy) << copy.error().describe();
  EXPECT_EQ(copy.value(), next);
  EXPECT_EQ(fileio::readFile(dest), "a stray older file");
  EXPECT_EQ(fileio::readFile(next), kBytes);
  EXPECT_EQ(fx.copyRow(p.key, "usb")->path, next);
  // The journal names the place the copy really took, relative to the drive's root, not the path
  // that was asked for.
  EXPECT_EQ(journalLines(drive.root).at(0)["dest"], "2024/2024-05-01/IMG_0001_1_1.JPG");

  // Another photo whose relative path lands on the same place (a dest_path
  // outside the archive keeps only its name): both files stay, and it takes
  // the name after them.
  auto q = fx.addPhoto("elsewhere/IMG_0001_1.JPG", "another photo");
  // Passes kRel rather than q.rel to force the clash. The search meets the stray file at
  // IMG_0001_1.JPG, then the first photo's copy at IMG_0001_1_1.JPG, and settles on
  // IMG_0001_1_2.JPG.
  copy = mirrorOne(*fx.manifest, q.key, q.sha, q.size, q.destPath, kRel, drive, 1);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy.value(), drive.root + "/2024/2024-05-01/IMG_0001_1_2.JPG");
  EXPECT_EQ(fileio::readFile(next), kBytes);

  // Our own copy, damaged on the drive, is ours to replace in place.
  ASSERT_TRUE(fileio::replaceFile(next, "damaged").ok());
  // The stray file still holds the first name, so the search passes it again and reaches the
  // damaged file. The copy row for this key at that path is what marks it as replaceable; without
  // the row it would count as foreign and be kept.
  copy = mirrorOne(*fx.manifest, p.key, p.sha, p.size, p.destPath, kRel, drive, 1);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy.value(), next);
  EXPECT_EQ(fileio::readFile(next), kBytes);
}

TEST(MirrorOne, FailedCopyLeavesTheFileThatWasThere) {
  MirrorFixture fx;
  auto p = fx.addPhoto(kRel, kBytes);
  auto drive = fx.drive("usb");
  const std::string dest = fx.tmp.write("drives/usb/" + kRel, "older");
  // The source shrank since it was recorded: the copy fails its size check.
  ASSERT_TRUE(fileio::replaceFile(p.destPath, "short").ok());
  // The source now has 5 bytes where 22 are recorded. The stray file is foreign, so the copy was
  // bound for a numbered name, and the failure must leave both the stray file and the manifest as
  // they were.
  EXPECT_FALSE(mirrorOne(*fx.manifest, p.key, p.sha, p.size, p.destPath, kRel, drive, 1));
  EXPECT_EQ(fileio::readFile(dest), "older");
  EXPECT_FALSE(fx.copyRow(p.key, "usb"));
}

TEST(MirrorOne, RefusesPathsThatLeaveTheDriveRoot) {
  // The first two climb out to the folder that holds the drive; "", "." and "2024/.." come back to
  // the root itself, which is no file name, and ".." is its parent. Each gets a fresh fixture so
  // that one case can't hide what another left behind.
  for (const char* rel : {"../escape.jpg", "2024/../../escape.jpg", "", ".", "2024/..", ".."}) {
    MirrorFixture fx;
    auto p = fx.addPhoto(kRel, kBytes);
    auto drive = fx.drive("usb");
    EXPECT_FALSE(mirrorOne(*fx.manifest, p.key, p.sha, p.size, p.destPath, rel, drive, 1)) << rel;
    EXPECT_FALSE(fileio::exists(fx.tmp / "drives/escape.jpg")) << rel;
    EXPECT_FALSE(fileio::exists(fx.tmp / "drives/.escape.jpg.part")) << rel;
    // Partial files are written beside their target, so a path that resolved to the root would
    // leave its partial here, outside the drive.
    EXPECT_FALSE(fileio::exists(fx.tmp / "drives/.usb.part")) << rel;
    EXPECT_FALSE(fx.copyRow(p.key, "usb")) << rel;
  }
}

TEST(MirrorOne, DriveThatIsNotMountedIsNotWritten) {
  MirrorFixture fx;
  auto p = fx.addPhoto(kRel, kBytes);
  auto drive = fx.drive("usb", /*mounted=*/false);
  EXPECT_FALSE(mirrorOne(*fx.manifest, p.key, p.sha, p.size, p.destPath, kRel, drive, 1));
  // The root must not be created: with the drive away, a folder made at its path would take the
  // copy on another disk and pass for a backup.
  EXPECT_FALSE(fileio::exists(drive.root));
  EXPECT_FALSE(fx.copyRow(p.key, "usb"));
}

}  // namespace
}  // namespace qf::Mirrors
