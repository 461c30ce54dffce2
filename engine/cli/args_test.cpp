/*
 * Pins how arguments and list files are read, with small literal argument vectors where the
 * command word comes first. The lookups take the next argument as it stands, even one that looks
 * like an option. The key list cases go from splitting plain text up to selectedKeys on a stream
 * or a temporary file, and the refusals, which end the process, run as death tests.
 */
#include "engine/cli/args.h"

#include <gtest/gtest.h>

#include <sstream>

#include "engine/cli/key_list.h"
#include "tests/support/temp_dir.h"

namespace qf::cli {
namespace {

using V = std::vector<std::string>;

TEST(Args, FortyValueFlags) { EXPECT_EQ(valueFlags().size(), 40u); }

TEST(Args, FlagValueTakesTheFirstOccurrenceOnly) {
  EXPECT_EQ(flagValue({"stats", "--db", "a", "--db", "b"}, "--db"), "a");
  EXPECT_EQ(flagValue({"stats", "--db"}, "--db"), std::nullopt);
  // The second "--db" is taken as the value of the first, so "b" is not looked at.
  EXPECT_EQ(flagValue({"stats", "--db", "--db", "b"}, "--db"), "--db");
  EXPECT_EQ(flagValue({"stats"}, "--db"), std::nullopt);
}

TEST(Args, FlagValuesCollectsEveryValue) {
  // The last "--tag" has nothing after it and adds no entry, not an empty one.
  EXPECT_EQ(flagValues({"tag", "--tag", "a", "--tag", "b", "--tag"}, "--tag"), (V{"a", "b"}));
  // The walk continues after the value it took.
  EXPECT_EQ(flagValues({"x", "--tag", "--tag", "c"}, "--tag"), (V{"--tag"}));
}

TEST(Args, Positionals) {
  struct Case {
    V args;
    V want;
  } cases[] = {
      {{"run", "--only", "list.txt", "/media/u/CARD", "--auto"}, {"/media/u/CARD"}},
      {{"run", "-", "--", "a"}, {"-", "a"}},
      {{"run", "a", "--db"}, {"a"}},
      {{"run", "--db", "--auto", "b"}, {"b"}},  // "--db" consumes whatever follows
  };
  // In the first case "--only" uses up "list.txt" and "--auto" is a plain flag, which leaves just
  // the card path.
  for (const auto& c : cases) EXPECT_EQ(positionals(c.args), c.want);
}

TEST(Args, MirrorSpecs) {
  auto specs = mirrorSpecs({"sync", "--mirror", "backup:/media/u/B:old", "--mirror", "nocolon",
                            "--mirror", ":lead", "--mirror", "::x:/y", "--mirror", "id:",
                            "--mirror", "--mirror", "b:/b"},
                           "--mirror");
  // Of seven values three survive: "nocolon" and "--mirror" have no colon, ":lead" has none left
  // once its empty piece is dropped, and "id:" has no folder. Unlike flagValues, the walk does not
  // skip a value it took, or "b:/b" would be lost.
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0].id, "backup");
  EXPECT_EQ(specs[0].root, "/media/u/B:old");
  EXPECT_TRUE(specs[0].required);
  EXPECT_FALSE(specs[0].extensions.has_value());
  EXPECT_EQ(specs[1].id, "x");
  EXPECT_EQ(specs[1].root, "/y");
  // "--mirror" after an occurrence is itself an occurrence.
  EXPECT_EQ(specs[2].id, "b");
}

TEST(KeyLists, SplitTrimAndDrop) {
  // The literals are split after \x85 and \xA8 because a hex escape would swallow the "e" or "f"
  // that follows. The repeated "bb" stays: splitting does not remove duplicates.
  EXPECT_EQ(splitKeyList("  aa\r\n\r\n\tbb \nbb\vcc\fdd\xC2\x85" "ee\xE2\x80\xA8" "ff\xE2\x80\xA9\xE3\x80\x80gg\xC2\xA0"),
            (V{"aa", "bb", "bb", "cc", "dd", "ee", "ff", "gg"}));
  EXPECT_EQ(splitKeyList(""), V{});
  // Spaces stay in a path list, since they can belong to a file name; in a key list they are
  // trimmed.
  EXPECT_EQ(splitPathList(" DCIM/a.jpg \n\nDCIM/b.jpg\r\n"), (V{" DCIM/a.jpg ", "DCIM/b.jpg"}));
  // Every break of the key lists; a path that is not UTF-8 comes as its text.
  EXPECT_EQ(splitPathList("a\vb\fc\xC2\x85" "d\xE2\x80\xA8" "e\xE2\x80\xA9" "D/\xFF.jpg\r"),
            (V{"a", "b", "c", "d", "e", "D/\xEF\xBF\xBD" "FF.jpg"}));
}

TEST(KeyLists, SelectedKeys) {
  testing::TempDir dir;
  std::istringstream none("");
  EXPECT_EQ(selectedKeys({"hide"}, none), std::nullopt);
  // An empty input still gives a list, with no keys in it, distinct from the nullopt of a missing
  // "--keys".
  EXPECT_EQ(selectedKeys({"hide", "--keys", "-"}, none), V{});

  // A bad byte on standard input becomes U+FFFD and the key is kept, while the same byte in a file
  // is refused.
  std::istringstream in("k1\n\xFFk2\n");
  EXPECT_EQ(selectedKeys({"hide", "--keys", "-"}, in), (V{"k1", "\xEF\xBF\xBDk2"}));

  std::string good = dir.write("keys.txt", "  k1\r\n\r\n k2\t\n");
  std::string bad = dir.write("bad.txt", "k1\n\xFF\n");
  EXPECT_EQ(selectedKeys({"hide", "--keys", good}, none), (V{"k1", "k2"}));
}

// A key list that cannot be read ends the process with one line that names
// the file and why; it is never taken for an empty list.
TEST(KeyListsDeathTest, AnUnreadableListIsRefused) {
  testing::TempDir dir;
  std::istringstream none("");
  const std::string bad = dir.write("bad.txt", "k1\n\xFF\n");
  // The exit happens in a child process, so the test itself goes on to the next case.
  EXPECT_EXIT(selectedKeys({"hide", "--keys", bad}, none), ::testing::ExitedWithCode(2),
              "^quietframe-native: hide: the key list \".*bad.txt\" is not UTF-8 text");
  EXPECT_EXIT(selectedKeys({"audit", "--keys", dir / "missing"}, none), ::testing::ExitedWithCode(2),
              "^quietframe-native: audit: can't read the key list \".*missing\": No such file or directory");
}

}  // namespace
}  // namespace qf::cli
