/*
 * Checks under() and isBelow() on literal paths, with no file or folder created, since both only
 * work on text.
 */
#include "engine/core/mirror_paths.h"

#include <gtest/gtest.h>

namespace qf::MirrorPaths {
namespace {

TEST(MirrorPaths, UnderKeepsEveryPathStrictlyBelowTheRoot) {
  struct Case {
    const char* root;
    const char* rel;
    std::optional<std::string> want;
  } cases[] = {
      {"/d", "2024/2024-05-01/a.jpg", "/d/2024/2024-05-01/a.jpg"},
      {"/d/", "a.jpg", "/d/a.jpg"},
      {"/x/../d/.", "./2024/../a.jpg", "/d/a.jpg"},
      {"/d", "/a.jpg", "/d/a.jpg"},  // a leading "/" is still below the root
      {"/d", "../a.jpg", std::nullopt},
      {"/d", "2024/../../a.jpg", std::nullopt},
      {"/d", "../d2/a.jpg", std::nullopt},  // a sibling sharing the prefix
      {"/d", "", std::nullopt},
      {"/d", ".", std::nullopt},
      {"/d", "a/..", std::nullopt},
      {"/d", "..", std::nullopt},
      {"", "a.jpg", std::nullopt},
  };
  // One expectation serves every row, so the message adds the root and path to tell which failed.
  for (const auto& c : cases)
    EXPECT_EQ(under(c.root, c.rel), c.want) << c.root << " + " << c.rel;
}

TEST(MirrorPaths, IsBelowComparesResolvedPaths) {
  EXPECT_TRUE(isBelow("/d/./a/../b.jpg", "/x/../d/"));
  EXPECT_FALSE(isBelow("/d2/b.jpg", "/d"));
  // Both sides become "/d": its 2 characters are not more than the 3 of the prefix "/d/".
  EXPECT_FALSE(isBelow("/d", "/d/"));
  // The raw text starts with "/d/", but it resolves to "/e/b.jpg" before the comparison.
  EXPECT_FALSE(isBelow("/d/../e/b.jpg", "/d"));
  EXPECT_TRUE(isBelow("/anything", "/"));
  EXPECT_TRUE(isBelow("a/b.jpg", "."));
  EXPECT_FALSE(isBelow("../b.jpg", "."));
}

}  // namespace
}  // namespace qf::MirrorPaths
