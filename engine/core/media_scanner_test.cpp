#include "engine/core/media_scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/without_file_override.h"

namespace qf {
namespace {

using MediaScanner::Found;

// The found paths relative to `root`.
std::vector<std::string> relative(const std::vector<Found>& found, const std::string& root) {
  std::vector<std::string> out;
  for (const auto& f : found) {
    EXPECT_EQ(f.path.rfind(root + "/", 0), 0u) << f.path;
    out.push_back(f.path.substr(root.size() + 1));
  }
  return out;
}

std::vector<std::string> scanRelative(const testing::TempDir& dir) {
  return relative(MediaScanner::scan(dir.path(), MediaRules::builtIn()), dir.path());
}

// The built-in extensions without a skipped folder.
MediaRules noSkip() { return {MediaRules::builtIn().extensions, {}}; }

TEST(MediaScanner, OwnFilesComeBeforeSubfoldersAndNamesSortByCodePoint) {
  testing::TempDir dir;
  dir.write("A.JPG", "a");
  dir.write("DCIM/B.JPG", "b");
  dir.write("C.MOV", "c");
  dir.write("img_1.jpg", "1");
  dir.write("IMG_9.JPG", "9");
  dir.write("IMG_10.JPG", "10");
  dir.write("DCIM/100CANON/D.CR3", "d");
  dir.write("DCIM/A/E.jpg", "e");
  dir.write("Z/F.mp4", "f");
  EXPECT_EQ(scanRelative(dir),
            (std::vector<std::string>{"A.JPG", "C.MOV", "IMG_10.JPG", "IMG_9.JPG", "img_1.jpg",
                                      "DCIM/B.JPG", "DCIM/100CANON/D.CR3", "DCIM/A/E.jpg",
                                      "Z/F.mp4"}));
}

TEST(MediaScanner, FoundCarriesListedPathSizeAndMicrosecondMtime) {
  testing::TempDir dir;
  std::string path = dir.write("DCIM/IMG_0001.JPG", "12345");
  struct timespec times[2] = {{1714572202, 0}, {1714572202, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  // A root given with a trailing "/" still yields one separator.
  auto found = MediaScanner::scan(dir.path() + "/", noSkip());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, dir.path() + "/DCIM/IMG_0001.JPG");
  EXPECT_EQ(found[0].size, 5);
  EXPECT_EQ(found[0].mtime.time_since_epoch().count(), 1714572202123456LL);
}

// The hidden, skipped, empty and unsupported entries of one card, seen by
// both the walk and the counter. A hidden photo is a photo; another system's
// companion file is known by its AppleDouble header, not by its name.
TEST(MediaScanner, HiddenSkippedEmptyUnsupportedAndCompanionEntries) {
  testing::TempDir dir;
  dir.write("._IMG_0001.JPG", std::string("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X", 16));
  dir.write("._SHOT.JPG", "\xFF\xD8\xFF\xE0 a photo whose name begins with ._");
  dir.write(".hidden_photo.JPG", "\xFF\xD8\xFF\xE0 a hidden photo");
  dir.write(".DS_Store", "x");
  dir.write("IMG_0001.JPG", "photo");
  dir.write("IMG_0002.JPG", "");
  dir.write("notes.txt", "");
  dir.write("NOEXT", "x");
  dir.write("trailing.", "x");
  dir.write(".Trashes/IMG_0003.JPG", "trashed");
  dir.write(".Trashes/junk.txt", "x");
  dir.write("MISC/IMG_0004.JPG", "misc");
  dir.write("MISC/info.xml", "x");
  dir.write("misc/IMG_0005.JPG", "lower-case misc");
  dir.write("misc/readme.md", "x");
  dir.write("LOST.DIR/IMG_0006.JPG", "lost");

  EXPECT_EQ(scanRelative(dir), (std::vector<std::string>{"._SHOT.JPG", ".hidden_photo.JPG", "IMG_0001.JPG",
                                                          "misc/IMG_0005.JPG"}));
  std::vector<Found> found;
  std::vector<MediaScanner::Unreadable> unreadable;
  std::vector<std::string> companions;
  MediaScanner::walk(dir.path(), MediaRules::builtIn(), found, unreadable, &companions);
  EXPECT_EQ(found.size(), 4u);
  EXPECT_EQ(companions, (std::vector<std::string>{dir / "._IMG_0001.JPG"}));
  EXPECT_TRUE(unreadable.empty());
  // notes.txt (empty), NOEXT, "trailing." and misc/readme.md.
  EXPECT_EQ(MediaScanner::countUnsupported(dir.path(), MediaRules::builtIn()), 4);

  // The caller's rules decide: "txt" becomes media (the empty notes.txt is
  // then neither found nor counted) and "misc" is skipped too.
  const MediaRules rules = MediaRules::withSettings({"txt"}, {}, {"misc"});
  EXPECT_EQ(relative(MediaScanner::scan(dir.path(), rules), dir.path()),
            (std::vector<std::string>{"._SHOT.JPG", ".hidden_photo.JPG", "IMG_0001.JPG"}));
  EXPECT_EQ(MediaScanner::countUnsupported(dir.path(), rules), 2);
}

// The folders the walk leaves, with the media files anywhere below each:
// what a card keeps there goes with a format.
TEST(MediaScanner, PassedOverNamesEachFolderLeftThatHoldsMediaWithItsCount) {
  testing::TempDir dir;
  testing::TempDir outside;
  outside.write("OUT.JPG", "outside the root");
  dir.write("LOST.DIR/FILE0001.JPG", "lost");
  dir.write("LOST.DIR/deeper/CLIP.MOV", "lost too");
  dir.write("LOST.DIR/._FILE0001.JPG", std::string("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X", 16));
  dir.write("LOST.DIR/EMPTY.JPG", "");
  dir.write("MISC/info.xml", "no photo here");
  dir.write("DCIM/100/IMG_0001.JPG", "read by the walk");
  dir.write("DCIM/.hidden/SECRET.JPG", "hidden");
  dir.write(".Trashes/501/OLD.JPG", "trashed");
  dir.write(".Trash-1000/files/OLDER.JPG", "trashed");
  dir.write("private/NOTES.JPG", "a folder the settings skip");
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "LOST.DIR/away").c_str()), 0);

  using P = MediaScanner::PassedOver;
  EXPECT_EQ(MediaScanner::passedOver(dir.path(), MediaRules::builtIn()),
            (std::vector<P>{{".Trash-1000", 1, true}, {".Trashes", 1, true}, {"LOST.DIR", 2, false},
                            {"DCIM/.hidden", 1, false}}));
  EXPECT_EQ(MediaScanner::passedOver(dir.path(), MediaRules::withSettings({}, {"jpg"}, {"private"})),
            (std::vector<P>{{"LOST.DIR", 1, false}}));
  EXPECT_EQ(MediaScanner::passedOver(dir / "DCIM/100", MediaRules::builtIn()), std::vector<P>{});
}

TEST(MediaScanner, WalkAppendsToTheCallersList) {
  testing::TempDir dir;
  dir.write("B.JPG", "b");
  std::vector<Found> into{{"/elsewhere/A.JPG", 1, Date{}}};
  MediaScanner::walk(dir.path(), MediaRules::builtIn(), into);
  ASSERT_EQ(into.size(), 2u);
  EXPECT_EQ(into[0].path, "/elsewhere/A.JPG");
  EXPECT_EQ(into[1].path, dir / "B.JPG");
}

TEST(MediaScanner, SymbolicLinksAreNeitherEnteredNorTaken) {
  testing::TempDir dir;
  testing::TempDir outside;
  outside.write("OUT.JPG", "outside the root");
  dir.write("card/IMG_0001.JPG", "photo");
  ASSERT_EQ(::symlink((dir / "card/IMG_0001.JPG").c_str(), (dir / "card/LINK.JPG").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "card/away").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "card").c_str(), (dir / "card/loop").c_str()), 0);

  std::string card = dir / "card";
  EXPECT_EQ(relative(MediaScanner::scan(card, MediaRules::builtIn()), card),
            (std::vector<std::string>{"IMG_0001.JPG"}));
  // The links count as files by their own names: "away" and "loop" have no
  // supported extension, LINK.JPG has one.
  EXPECT_EQ(MediaScanner::countUnsupported(card, MediaRules::builtIn()), 2);

  // The root itself may be a link to a folder.
  ASSERT_EQ(::symlink(card.c_str(), (dir / "root-link").c_str()), 0);
  auto viaLink = MediaScanner::scan(dir / "root-link", noSkip());
  ASSERT_EQ(viaLink.size(), 1u);
  EXPECT_EQ(viaLink[0].path, dir / "root-link/IMG_0001.JPG");
}

TEST(MediaScanner, MissingOrUnreadableFoldersContributeNothing) {
  testing::TempDir dir;
  EXPECT_TRUE(MediaScanner::scan(dir / "missing", noSkip()).empty());
  EXPECT_EQ(MediaScanner::countUnsupported(dir / "missing", noSkip()), 0);
  std::string file = dir.write("IMG.JPG", "not a folder");
  EXPECT_TRUE(MediaScanner::scan(file, noSkip()).empty());

  dir.write("A/IMG_1.JPG", "1");
  dir.write("A/x.txt", "x");
  dir.write("B/IMG_2.JPG", "2");
  dir.write("B/y.txt", "y");
  ASSERT_EQ(::chmod((dir / "A").c_str(), 0), 0);
  const testing::WithoutFileOverride asAUser;
  ASSERT_TRUE(asAUser.permissionsBind());
  EXPECT_EQ(scanRelative(dir), (std::vector<std::string>{"IMG.JPG", "B/IMG_2.JPG"}));
  EXPECT_EQ(MediaScanner::countUnsupported(dir.path(), noSkip()), 1);

  // The walk that collects them tells a folder it could not list from an
  // entry it could not look at (in a folder it may list but not search).
  dir.write("C/IMG_3.JPG", "3");
  ASSERT_EQ(::chmod((dir / "C").c_str(), 0444), 0);
  std::vector<MediaScanner::Found> found;
  std::vector<MediaScanner::Unreadable> unreadable;
  MediaScanner::walk(dir.path(), noSkip(), found, unreadable);
  ASSERT_EQ(unreadable.size(), 2u);
  EXPECT_EQ(unreadable[0].path, dir / "A");
  EXPECT_TRUE(unreadable[0].folder);
  EXPECT_EQ(unreadable[1].path, dir / "C/IMG_3.JPG");
  EXPECT_FALSE(unreadable[1].folder);
}

// Precomposed and decomposed forms of the same letter.
const std::string nfcE = "\xC3\xA9";    // U+00E9
const std::string nfdE = "e\xCC\x81";   // U+0065 U+0301

TEST(MediaScanner, NamesSortByTheirComposedForm) {
  testing::TempDir dir;
  dir.write(nfdE + "t" + nfdE + ".jpg", "decomposed");  // composes to "été.jpg"
  dir.write("f.jpg", "f");
  dir.write("z.jpg", "z");
  dir.write("d" + nfdE + "cor/A.JPG", "a");  // folder "décor"
  dir.write("dz/B.JPG", "b");
  // By raw bytes the decomposed names would sort right after "e"/"d"; composed,
  // U+00E9 sorts after every ASCII letter.
  EXPECT_EQ(scanRelative(dir),
            (std::vector<std::string>{"f.jpg", "z.jpg", nfdE + "t" + nfdE + ".jpg", "dz/B.JPG",
                                      "d" + nfdE + "cor/A.JPG"}));
}

TEST(MediaScanner, NamesEqualWhenComposedAreBothFoundInAFixedOrder) {
  testing::TempDir dir;
  dir.write(nfcE + ".jpg", "composed");
  dir.write(nfdE + ".jpg", "decomposed");
  auto found = scanRelative(dir);
  // Equal composed forms fall back to raw bytes: "e" (65) before C3.
  EXPECT_EQ(found, (std::vector<std::string>{nfdE + ".jpg", nfcE + ".jpg"}));
}

struct OrderCase {
  std::string a;
  std::string b;
  bool less;  // nameLess(a, b); nameLess(b, a) is then its opposite
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.a) << " vs " << ::testing::PrintToString(c.b);
}

class NameOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(NameOrder, IsAStrictOrderByComposedCodePoints) {
  const auto& c = GetParam();
  EXPECT_EQ(MediaScanner::nameLess(c.a, c.b), c.less);
  EXPECT_EQ(MediaScanner::nameLess(c.b, c.a), !c.less);
  EXPECT_FALSE(MediaScanner::nameLess(c.a, c.a));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameOrder,
    ::testing::Values(
        OrderCase{"IMG_9.JPG", "img_1.jpg", true}, OrderCase{"IMG_10.JPG", "IMG_9.JPG", true},
        OrderCase{"A.JPG", "A.JPG.xmp", true},
        // Decomposed é still sorts as U+00E9, after "f".
        OrderCase{"f", nfdE, true}, OrderCase{nfdE, nfcE, true},
        // U+212B ANGSTROM SIGN composes to U+00C5, which sorts before U+00E9.
        OrderCase{"\xE2\x84\xAB", nfcE, true},
        // Code point order, not UTF-16 order: U+FF5E before U+1F600.
        OrderCase{"\xEF\xBD\x9E", "\xF0\x9F\x98\x80", true},
        // Names that are not UTF-8 compare by raw bytes, without harm.
        OrderCase{"a", "\xFF", true}, OrderCase{"\xC3", "\xC3\xA9", true},
        OrderCase{"\xED\xA0\x80", "\xEF\xBD\x9E", true}));

TEST(MediaScanner, InvalidUtf8NamesAreWalked) {
  testing::TempDir dir;
  dir.write("b\xFF.jpg", "x");
  dir.write("a.jpg", "x");
  EXPECT_EQ(scanRelative(dir), (std::vector<std::string>{"a.jpg", "b\xFF.jpg"}));
}

}  // namespace
}  // namespace qf
