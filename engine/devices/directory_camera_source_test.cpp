/*
 * Runs DirectoryCameraSource on real files in a temporary folder that plays the card. The tests
 * mostly list the card first and pass the listed entries back, as a caller would. Several then
 * change the disk between two calls, by rewriting, deleting or replacing a file, to see which
 * outcome the stale entry gets. Entries that point out of the root are built by hand, since a
 * listing would not produce them.
 */
#include "engine/devices/directory_camera_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "engine/core/quick_key.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

namespace fio = qf::fileio;
using ::testing::ElementsAre;

// value() without a check is enough here, because listFiles has no failing path.
std::vector<CameraFileEntry> list(DirectoryCameraSource& s) { return s.listFiles().value(); }

// The source lists what its rules call media, so a card cleared as a camera
// holds the files the card run imported: an extra type is listed, the
// built-in and the extra skipped folders are not.
TEST(DirectoryCameraSourceTest, ListsTheMediaOfItsRulesWithFoldersRelativeToTheRoot) {
  testing::TempDir dir;
  dir.write("card/DCIM/100CANON/IMG_0001.JPG", "jpeg bytes");
  dir.write("card/DCIM/100CANON/CLIP_0001.XYZ", "extra");
  dir.write("card/README.TXT", "text");
  dir.write("card/TOP.JPG", "top");
  dir.write("card/MISC/IMG_0009.JPG", "misc");
  dir.write("card/PRIVATE/IMG_0010.JPG", "private");
  DirectoryCameraSource s(dir / "card", "Canon R", MediaRules::withSettings({"xyz"}, {}, {"PRIVATE"}));
  auto entries = list(s);
  // Of the six files written, three remain: README.TXT is no media, MISC is skipped by the
  // built-in rules and PRIVATE by the settings given above.
  ASSERT_EQ(entries.size(), 3u);
  // The order is part of the check: the root's own file comes before those of the subfolder, and
  // within a folder CLIP comes before IMG.
  EXPECT_EQ(entries[0].folder, "/");
  EXPECT_EQ(entries[0].name, "TOP.JPG");
  EXPECT_EQ(entries[1].folder, "/DCIM/100CANON");
  EXPECT_EQ(entries[1].name, "CLIP_0001.XYZ");
  EXPECT_EQ(entries[2].name, "IMG_0001.JPG");
  EXPECT_EQ(entries[2].size, 10);
  EXPECT_TRUE(entries[2].mtime.has_value());
  EXPECT_EQ(s.model(), "Canon R");
}

TEST(DirectoryCameraSourceTest, RootThroughALinkListsAndDownloadsFromTheResolvedRoot) {
  testing::TempDir dir;
  dir.write("real/card/DCIM/IMG_0001.JPG", "bytes");
  // The link stands above the card folder, so the root's own last component is a plain folder and
  // only a resolved path shows where it really lies.
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  DirectoryCameraSource s(dir / "link/card", "Cam", MediaRules::builtIn());
  auto entries = list(s);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].folder, "/DCIM");
  fio::makeDirs(dir / "out");
  auto got = s.download(entries[0], dir / "out");
  ASSERT_TRUE(got.ok()) << got.error().describe();
  EXPECT_EQ(fio::readFile(got.value()).value_or(""), "bytes");
}

TEST(DirectoryCameraSourceTest, DownloadCountsEveryCallAndReplacesEarlierCopies) {
  testing::TempDir dir;
  dir.write("card/IMG_0001.JPG", "first");
  fio::makeDirs(dir / "out");
  DirectoryCameraSource s(dir / "card", "Cam", MediaRules::builtIn());
  auto entry = list(s).at(0);
  ASSERT_TRUE(s.download(entry, dir / "out").ok());
  // The new content is 6 bytes long while the entry still says 5. download copies what is there
  // now and does not compare it with the entry's size.
  dir.write("card/IMG_0001.JPG", "second");
  auto again = s.download(entry, dir / "out");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(fio::readFile(again.value()).value_or(""), "second");

  ::unlink((dir / "card/IMG_0001.JPG").c_str());
  auto gone = s.download(entry, dir / "out");
  EXPECT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().kind, CameraError::Kind::failed);
  // Two copies that worked and one that failed: the count goes up before anything can go wrong.
  EXPECT_EQ(s.downloads(), 3);
}

TEST(DirectoryCameraSourceTest, EntriesThatLeaveTheRootAreRefused) {
  testing::TempDir dir;
  dir.write("card/IMG_0001.JPG", "x");
  std::string outside = dir.write("secret.jpg", "secret");
  fio::makeDirs(dir / "out");
  DirectoryCameraSource s(dir / "card", "Cam", MediaRules::builtIn());
  // These cover a ".." folder, a slash in the name, a ".." deeper in the folder and a name that is
  // itself "..". The size of 6 is the true size of "secret", so a refusal can only come from the
  // folder or the name.
  const std::vector<CameraFileEntry> bad = {
      {"/..", "secret.jpg", 6, std::nullopt},
      {"/", "../secret.jpg", 6, std::nullopt},
      {"/sub/../..", "secret.jpg", 6, std::nullopt},
      {"/", "..", 6, std::nullopt},
  };
  for (const auto& e : bad) {
    SCOPED_TRACE(e.folder + " " + e.name);
    auto d = s.download(e, dir / "out");
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().kind, CameraError::Kind::denied);
    EXPECT_FALSE(s.contentKey(e).ok());
  }
  // A refused entry still takes its place in the outcomes, so the two lists stay the same length.
  const auto removed = s.remove(bad);
  ASSERT_EQ(removed.size(), bad.size());
  for (const auto& outcome : removed) EXPECT_EQ(outcome.error().kind, CameraError::Kind::denied);
  EXPECT_TRUE(fio::exists(outside));
  EXPECT_FALSE(fio::exists(dir / "out/secret.jpg"));
}

// A file that cannot be unlinked is never told as deleted, and the files
// after it are still deleted.
TEST(DirectoryCameraSourceTest, RemoveTellsWhatBecameOfEachFile) {
  testing::TempDir dir;
  dir.write("card/A.JPG", "a");
  dir.write("card/B.JPG", "b");
  DirectoryCameraSource s(dir / "card", "Cam", MediaRules::builtIn());
  auto entries = list(s);
  ASSERT_EQ(entries.size(), 2u);
  // The outcomes below are checked by position, so the order of the listing has to be certain
  // first.
  ASSERT_EQ(entries[0].name, "A.JPG");
  ::unlink((dir / "card/A.JPG").c_str());
  const auto removed = s.remove(entries);
  ASSERT_EQ(removed.size(), 2u);
  ASSERT_FALSE(removed[0].ok());
  EXPECT_EQ(removed[0].error().kind, CameraError::Kind::failed);
  // The missing file is already noticed by the look before the unlink, yet the message reads as a
  // failed delete.
  EXPECT_EQ(removed[0].error().describe(), "delete " + (dir / "card/A.JPG") + ": No such file or directory");
  EXPECT_TRUE(removed[1].ok());
  EXPECT_TRUE(list(s).empty());
}

TEST(DirectoryCameraSourceTest, ContentKeyEqualsTheKeyOfTheDownloadedCopy) {
  testing::TempDir dir;
  // The file is 10 bytes longer than head and tail together, and its last byte differs from all
  // the others.
  std::string big(QuickKey::head + QuickKey::tail + 10, 'a');
  big.back() = 'z';
  dir.write("card/BIG.MOV", big);
  fio::makeDirs(dir / "out");
  DirectoryCameraSource s(dir / "card", "Cam", MediaRules::builtIn());
  auto entry = list(s).at(0);
  auto key = s.contentKey(entry);
  ASSERT_TRUE(key.ok());
  auto copy = s.download(entry, dir / "out").value();
  // The first key was made with the listed size, this one with the copy's own size; they agree
  // only if listing, copy and key all see the same bytes.
  EXPECT_EQ(key.value(), QuickKey::compute(copy, *fio::fileSize(copy)).value());
}

// Files read ahead give each its own digest, or its own error, whichever
// are asked for, passed over or asked for out of turn; a file written after
// it was read is no longer the one judged at its remove.
TEST(DirectoryCameraSourceTest, FilesReadAheadGiveEachItsOwnAnswer) {
  testing::TempDir dir;
  const std::vector<std::string> names = {"A.JPG", "B.JPG", "C.JPG", "D.JPG", "E.JPG", "F.JPG"};
  // Each file has its own letter and length, so no two digests can be mixed up unnoticed. A is
  // 1000 bytes plus 5 MiB, 5243880 in all, against 2000 to 6000 for the rest, so later reads can
  // finish before the first one.
  for (size_t i = 0; i < names.size(); ++i)
    dir.write("card/" + names[i], std::string(1000 * (i + 1) + (i == 0 ? 5 << 20 : 0), static_cast<char>('a' + i)));
  DirectoryCameraSource s(dir / "card", "Cam", MediaRules::builtIn());
  const auto entries = list(s);
  ASSERT_EQ(entries.size(), names.size());
  const auto digestOf = [&](const std::string& name) { return sha256Hex(fio::readFile(dir / ("card/" + name)).value()); };
  // C is replaced after the listing, so its entry still describes a file where a folder now
  // stands.
  std::filesystem::remove(dir / "card/C.JPG");
  fio::makeDirs(dir / "card/C.JPG");  // no longer a file: its read fails

  s.readAhead(entries);

  EXPECT_EQ(s.wholeDigest(entries[0]).value(), digestOf("A.JPG"));
  // B is passed over; C fails for itself.
  const auto c = s.wholeDigest(entries[2]);
  ASSERT_FALSE(c.ok());
  EXPECT_THAT(c.error().describe(), ::testing::HasSubstr("C.JPG is not a regular file"));
  // The queue holds D, E and F here; asking for E drops D's answer.
  EXPECT_EQ(s.wholeDigest(entries[4]).value(), digestOf("E.JPG"));
  // Out of turn: read when asked.
  EXPECT_EQ(s.wholeDigest(entries[1]).value(), digestOf("B.JPG"));
  // Reading B out of turn left the queue alone, so F's answer is still the next one waiting.
  EXPECT_EQ(s.wholeDigest(entries[5]).value(), digestOf("F.JPG"));
  dir.write("card/E.JPG", std::string(5000, 'x'));  // the same size, other bytes
  // A is unchanged and matches the quick key noted by its wholeDigest. E has kept its 5000 bytes,
  // so only its time or its quick key can give the change away.
  const auto removed = s.remove({entries[0], entries[4]});
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_TRUE(removed[0].ok());
  ASSERT_FALSE(removed[1].ok());
  EXPECT_EQ(removed[1].error().kind, CameraError::Kind::changed);
}

}  // namespace
}  // namespace qf
