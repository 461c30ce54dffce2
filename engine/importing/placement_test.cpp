/*
 * Checks the naming rules and the hashed copy, using real temporary folders wherever the disk
 * matters. Naming tests compare exact strings, several of them around the 255-byte limit where a
 * stem has to be cut. Copy and cleanup tests lay out files, run the function, then look at which
 * names remain and what they hold. The partial-file checks rest on process ids: partialPath embeds
 * the id of the calling process, so a test can ask for the very name copyHashing used, since both
 * run in one process.
 */
#include "engine/importing/placement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "tests/support/temp_dir.h"

namespace qf::Importer {
namespace {

// The parse result is dereferenced unchecked, so the text must be a valid EXIF date.
Date local(const char* exifText) { return *localtime::parseExifDate(exifText); }

TEST(Placement, DayFoldersUseLocalCalendarDay) {
  // Half an hour before midnight on New Year's Eve: in a zone behind UTC, a day taken in UTC would
  // already be 2025-01-01.
  auto [year, day] = dayFolders(local("2024:12:31 23:30:00"));
  EXPECT_EQ(year, "2024");
  EXPECT_EQ(day, "2024-12-31");
}

TEST(Placement, IsoTimestampHasSixFractionDigits) {
  // Half a second has to come out as six digits, .500000, and parse back to the same instant.
  Date d = local("2024:05:01 14:03:22") + std::chrono::milliseconds(500);
  EXPECT_EQ(isoTimestamp(d), "2024-05-01T14:03:22.500000");
  EXPECT_EQ(localtime::parseIsoTimestamp(isoTimestamp(d)), d);
}

TEST(Placement, UniqueDestSkipsNamesOnDiskAndTakenNames) {
  testing::TempDir dir;
  dir.write("IMG_0001.JPG", "a");
  dir.write("IMG_0001_1.JPG", "b");
  // Candidates 0 and 1 are on disk, so the search stops at n = 2.
  EXPECT_EQ(uniqueDest(dir / "IMG_0001.JPG"), dir / "IMG_0001_2.JPG");
  EXPECT_EQ(uniqueDest(dir / "free.JPG"), dir / "free.JPG");

  dir.write("README", "x");
  // Without a dot the whole name is the stem, and the number goes at the very end.
  EXPECT_EQ(uniqueDest(dir / "README"), dir / "README_1");

  // Free on disk but recorded for another file: its first free alternative.
  auto taken = [&](const std::string& p) { return p == dir / "gone.JPG"; };
  // The predicate refuses n = 0 although nothing is on disk; gone_1.JPG passes both checks.
  EXPECT_EQ(uniqueDest(dir / "gone.JPG", taken), dir / "gone_1.JPG");
}

TEST(Placement, UniqueDestGivesNothingWhenEveryNameIsInUse) {
  testing::TempDir dir;
  // Refuses all 1000 candidates, n from 0 to 999, so the search has to end with nothing instead of
  // a name in use.
  auto everything = [](const std::string&) { return true; };
  EXPECT_EQ(uniqueDest(dir / "IMG.JPG", everything), std::nullopt);
}

// Names too long for a file system are cut to fit, keeping the extension
// and a part of the quick key; shorter names stay as they are.
TEST(Placement, ArchiveNamesFitInOneComponent) {
  // 64 characters, of which only the first eight, 01234567, may show up in a name.
  const std::string key = "0123456789abcdef" + std::string(48, '0');
  auto times = [](const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const struct {
    const char* what;
    std::string name, want;
  } cases[] = {
      {"short", "IMG_0001.JPG", "IMG_0001.JPG"},
      {"255 bytes", std::string(251, 'a') + ".MOV", std::string(251, 'a') + ".MOV"},
      {"256 bytes", std::string(252, 'a') + ".MOV", std::string(242, 'a') + "~01234567.MOV"},
      {"two-byte characters", times("é", 148) + ".JPG", times("é", 121) + "~01234567.JPG"},
      {"cut inside a character", "a" + times("é", 148) + ".JPG", "a" + times("é", 120) + "~01234567.JPG"},
      {"no extension", std::string(300, 'a'), std::string(246, 'a') + "~01234567"},
      {"an extension too long to keep", "a." + std::string(300, 'x'),
       "a." + std::string(244, 'x') + "~01234567"},
      {"not UTF-8", std::string(300, '\xFF') + ".JPG", std::string(242, '\xFF') + "~01234567.JPG"},
  };
  // The tail "~01234567.MOV" takes 13 bytes and leaves 242 for the stem: 121 two-byte characters
  // fill that exactly, while a leading "a" leaves room for only 120 and gives 254 bytes in all. An
  // extension of 301 bytes passes the 16-byte limit, so it counts as part of the stem, which then
  // has 255 - 9 = 246 bytes.
  for (const auto& c : cases) {
    const std::string name = archiveName(c.name, key);
    EXPECT_EQ(name, c.want) << c.what;
    EXPECT_LE(name.size(), nameLimit) << c.what;
  }
}

TEST(Placement, AlternativeNamesFitToo) {
  // The last component is exactly 255 bytes, so adding a number must shorten the stem: "_1.JPG"
  // takes 6 bytes and leaves 249, "_999.JPG" takes 8 and leaves 247.
  const std::string longName = "/a/" + std::string(251, 'a') + ".JPG";
  EXPECT_EQ(alternativeName(longName, 0), longName);
  EXPECT_EQ(alternativeName(longName, 1), "/a/" + std::string(249, 'a') + "_1.JPG");
  EXPECT_EQ(alternativeName(longName, 999), "/a/" + std::string(247, 'a') + "_999.JPG");
  EXPECT_EQ(alternativeName("/a/IMG.JPG", 2), "/a/IMG_2.JPG");
}

TEST(Placement, RelativePath) {
  struct Case {
    const char* file;
    const char* root;
    const char* want;
  } cases[] = {
      {"/media/u/CARD/DCIM/100CANON/IMG_0001.JPG", "/media/u/CARD", "DCIM/100CANON/IMG_0001.JPG"},
      {"/media/u/CARD2/x.jpg", "/media/u/CARD", "x.jpg"},
      {"/media/u/CARD/./DCIM/../a.jpg", "/media/u/CARD/", "a.jpg"},
      {"/elsewhere/b.jpg", "/media/u/CARD", "b.jpg"},
      {"/media/u/CARD", "/media/u/CARD", "CARD"},
  };
  // CARD2 is not below CARD because the compared prefix ends in a slash. The root itself is not
  // longer than that prefix, so it too falls back to its last component.
  for (const auto& c : cases) EXPECT_EQ(relativePath(c.file, c.root), c.want) << c.file;
}

TEST(Placement, CopyHashingCreatesFoldersAndKeepsMtime) {
  testing::TempDir dir;
  std::string src = dir.write("card/IMG.JPG", "photo bytes");
  std::string dest = dir / "archive/2024/2024-05-01/IMG.JPG";
  Date mtime = local("2024:05:01 14:03:22");
  // 11 is the byte count of "photo bytes"; another number would make the copy fail.
  auto sha = copyHashing(src, dest, 11, mtime);
  ASSERT_TRUE(sha.ok()) << sha.error().describe();
  EXPECT_EQ(sha.value(), sha256Hex("photo bytes"));
  EXPECT_EQ(fileio::readFile(dest), "photo bytes");
  struct stat st;
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  // Only whole seconds are compared.
  EXPECT_EQ(st.st_mtim.tv_sec, std::chrono::duration_cast<std::chrono::seconds>(mtime.time_since_epoch()).count());
  EXPECT_FALSE(fileio::exists(partialPath(dest)));
}

TEST(Placement, CopyHashingReplacesAStalePartialFile) {
  testing::TempDir dir;
  std::string src = dir.write("IMG.JPG", "new");
  std::string dest = dir / "out/IMG.JPG";
  // This name carries no process id, so it is matched by its exact older form and removed whether
  // or not a process still runs.
  dir.write("out/.IMG.JPG.part", "stale partial bytes from an interrupted copy");
  ASSERT_TRUE(copyHashing(src, dest, 3, now()).ok());
  EXPECT_EQ(fileio::readFile(dest), "new");
  EXPECT_FALSE(fileio::exists(dir / "out/.IMG.JPG.part"));
}

TEST(Placement, PartialNamesFitAndBelongToTheirProcess) {
  // The name may keep 255 - 1 - 1 - 20 - 5 = 228 bytes. The 250-byte name is cut to exactly that;
  // in the last case byte 228 falls inside a character, so 227 bytes stay: the "x" and 113
  // characters.
  struct Case {
    const char* what;
    std::string name;
  } cases[] = {{"short", "IMG.JPG"},
               {"250 bytes", std::string(246, 'a') + ".JPG"},
               {"255 bytes of two-byte characters", std::string(1, 'x') + [] {
                  std::string s;
                  for (int i = 0; i < 127; ++i) s += "\xC3\xA9";
                  return s;
                }()}};
  const std::string pid = std::to_string(::getpid());
  for (const auto& c : cases) {
    const std::string part = fileio::lastComponent(partialPath("/a/" + c.name));
    EXPECT_LE(part.size(), 255u) << c.what;
    EXPECT_EQ(part.front(), '.') << c.what;
    EXPECT_TRUE(part.ends_with("." + pid + ".part")) << c.what;
    // Never cut inside a character: what is kept of the name is a prefix.
    const std::string kept = part.substr(1, part.size() - 1 - pid.size() - 6);
    // The 6 subtracted above is the dot before the process id plus the five bytes of ".part"; the
    // 1 is the leading dot.
    EXPECT_EQ(c.name.compare(0, kept.size(), kept), 0) << c.what;
    if (kept.size() < c.name.size()) {
      // UTF-8 continuation bytes have the bits 10 on top. If the first dropped byte were one, the
      // cut would have split a character.
      EXPECT_NE(static_cast<unsigned char>(c.name[kept.size()]) & 0xC0, 0x80) << c.what;
    }
  }
}

// Temporary files are removed for one destination, or for a whole folder;
// those of a running process and every other file stay.
TEST(Placement, StalePartialsOfEndedProcessesAreRemoved) {
  // The child ends at once and is waited for, because an unreaped child would still answer kill
  // with signal 0 and count as running.
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  // The parent stands for another running process, so its files must survive although this process
  // did not write them.
  const std::string live = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool staysForDest;    // after removeStalePartials(IMG.JPG)
    bool staysForFolder;  // after removeStalePartialsIn(folder)
  } cases[] = {{".IMG.JPG." + std::to_string(ended) + ".part", false, false},
               {".IMG.JPG.part", false, false},  // the older form, without a process id
               {".IMG.JPG." + live + ".part", true, true},
               // A copy fetched from offsite storage, and the older name of one.
               {".IMG.JPG.fetched." + std::to_string(ended) + ".part", false, false},
               {".IMG.JPG.fetched." + live + ".part", true, true},
               {".IMG.JPG." + std::to_string(ended) + ".part.fetched", false, false},
               {".IMG.JPG." + live + ".part.fetched", true, true},
               {".IMG.JPG.x1.part", true, false},  // the older form of "IMG.JPG.x1"
               {".OTHER.JPG." + std::to_string(ended) + ".part", true, false},
               {".OTHER.JPG." + live + ".part", true, true},
               {"IMG.JPG", true, true},
               {"IMG.part", true, true},
               {".part", true, true},
               {".hidden", true, true}};
  // A fresh folder for each pass, since the first cleaner deletes files the second one has to
  // judge.
  for (bool wholeFolder : {false, true}) {
    testing::TempDir dir;
    for (const auto& c : cases) dir.write(c.name, "partial");
    if (wholeFolder) removeStalePartialsIn(dir.path());
    else removeStalePartials(dir / "IMG.JPG");
    // ".IMG.JPG.x1.part" shares the stem of IMG.JPG, but "x1" is not a process id, so only the
    // folder cleaner takes it, as an older form. ".part" alone stays because that form needs at
    // least one byte of name between the dot and the suffix.
    for (const auto& c : cases)
      EXPECT_EQ(fileio::exists(dir / c.name), wholeFolder ? c.staysForFolder : c.staysForDest)
          << c.name << (wholeFolder ? " (folder)" : " (destination)");
  }
}

TEST(Placement, CopyHashingFailuresLeaveNoPartialAndKeepTheDestination) {
  testing::TempDir dir;
  std::string src = dir.write("IMG.JPG", "grown since the scan");
  std::string dest = dir.write("out/IMG.JPG", "existing");
  struct Case {
    std::string src;
    // The source holds 20 bytes, so 5 and 500 both fail on the byte count after copying, before
    // the rename; the missing source fails on open.
    int64_t size;
  } cases[] = {{src, 5}, {src, 500}, {dir / "missing.JPG", 3}};
  for (const auto& c : cases) {
    EXPECT_FALSE(copyHashing(c.src, dest, c.size, now()).ok()) << c.size;
    EXPECT_EQ(fileio::readFile(dest), "existing");
    EXPECT_FALSE(fileio::exists(partialPath(dest)));
  }
}

}  // namespace
}  // namespace qf::Importer
