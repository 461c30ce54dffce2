/*
 * Checks path resolution against a small tree of real folders and links, and containment against
 * plain strings. The fixture builds the tree anew for each TEST_F and stores the folder's real
 * form in base; the cases then pass paths under dir and expect answers under base.
 */
#include "engine/core/real_path.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include "engine/core/file_io.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// base/real/sub is a folder, base/link a link to base/real, base/gone a link
// to nothing.
class RealPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fileio::makeDirs(dir / "real/sub"));
    ASSERT_EQ(::symlink("real", (dir / "link").c_str()), 0);
    // The target is relative, so it is looked up in the folder that holds the link, where nothing
    // has that name.
    ASSERT_EQ(::symlink("missing", (dir / "gone").c_str()), 0);
    // The temporary folder may itself be reached through a link, so expected paths are built from
    // its real form, not from dir.
    auto real = RealPath::of(dir.path());
    ASSERT_TRUE(real.ok());
    base = real.value();
  }
  testing::TempDir dir;
  std::string base;
};

TEST_F(RealPathTest, ResolvesLinksDotsAndTrailingSlashes) {
  struct Case {
    const char* rel;
    const char* want;
  } cases[] = {
      {"link/sub", "/real/sub"},
      {"real/./sub/..", "/real"},
      {"link/sub/", "/real/sub"},
      {"link//sub", "/real/sub"},
  };
  for (const Case& c : cases) {
    auto real = RealPath::of(dir / c.rel);
    ASSERT_TRUE(real.ok()) << c.rel << ": " << real.error().describe();
    EXPECT_EQ(real.value(), base + c.want) << c.rel;
    EXPECT_EQ(RealPath::orAsGiven(dir / c.rel), base + c.want) << c.rel;
  }
}

TEST_F(RealPathTest, APathWithoutRealFormIsAnErrorNamingIt) {
  // Three ways to have no real form: the name is missing, a link's target is missing, or a folder
  // midway is missing.
  for (const char* rel : {"missing", "gone", "real/sub/missing/x"}) {
    auto real = RealPath::of(dir / rel);
    ASSERT_FALSE(real.ok()) << rel;
    EXPECT_EQ(real.error().message, "resolve " + (dir / rel) + ": No such file or directory");
    EXPECT_EQ(RealPath::orAsGiven(dir / rel), dir / rel);
  }
}

TEST_F(RealPathTest, AsFarAsItExistsResolvesTheExistingPartAndKeepsTheRest) {
  // This link points two levels down, so "deep/.." is base/real, while cancelling the text
  // "deep/.." would give base.
  ASSERT_EQ(::symlink("real/sub", (dir / "deep").c_str()), 0);
  struct Case {
    const char* rel;
    const char* want;
  } cases[] = {
      {"link/sub", "/real/sub"},
      {"link/new/deeper", "/real/new/deeper"},
      {"link/sub/../new/", "/real/new"},
      // ".." after a link leaves the link's target, as the kernel reads it.
      {"deep/../new/x", "/real/new/x"},
      {"deep/../../gone/x", "/gone/x"},
      // A link to nothing has no real form: its folder's is kept, and its name.
      {"gone/x", "/gone/x"},
  };
  // In "deep/../../gone/x" the walk goes to real/sub, real and base, then stops at "gone" and
  // appends "gone/x".
  for (const Case& c : cases) EXPECT_EQ(RealPath::asFarAsItExists(dir / c.rel), base + c.want) << c.rel;
}

// within compares text alone, so these paths need not exist and no fixture is used.
TEST(RealPathWithin, IsTheRootOrBelowItAtAComponentBoundary) {
  struct Case {
    const char* path;
    const char* root;
    bool want;
  } cases[] = {
      {"/a", "/a", true},         {"/a/b/c", "/a", true},  {"/ab", "/a", false},
      {"/a", "/a/b", false},      {"/x", "/", true},       {"/", "/", true},
      {"relative", "/", false},   {"", "/a", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RealPath::within(c.path, c.root), c.want) << c.path << " within " << c.root;
}

}  // namespace
}  // namespace qf
