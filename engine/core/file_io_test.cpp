/*
 * Checks the path helpers on plain text and the file functions on real files in a temporary
 * folder. The failure cases matter most: a refused replacement must leave the old content in
 * place, and a refused makeDirs must leave its cause in errno.
 */
#include "engine/core/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/temp_dir.h"
#include "tests/support/without_file_override.h"

namespace qf::fileio {
namespace {

TEST(FileIo, Standardize) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/a/./b/../c/", "/a/c"}, {"/..", "/"},    {"/a/../../b", "/b"}, {"../x", "../x"},
      {"a/../..", ".."},        {"", "."},       {"//a//b", "/a/b"},   {"a/..", "."},
  };
  // In "/a/../../b" the second ".." has nothing above the root to remove and is dropped, giving
  // "/b"; in the relative "a/../.." it must stay, giving "..".
  for (const auto& c : cases) EXPECT_EQ(standardize(c.in), c.want) << c.in;
}

TEST(FileIo, ReplaceFileSwapsWholeFilesAndLeavesNoTemporary) {
  testing::TempDir dir;
  std::string path = dir.write("state.json", "old");
  ASSERT_TRUE(replaceFile(path, "new", true, 0600).ok());
  EXPECT_EQ(readFile(path), "new");
  struct stat st;
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A rename that cannot happen (a folder in the way) keeps what is there.
  std::filesystem::create_directories(dir / "busy/inner");
  EXPECT_FALSE(replaceFile(dir / "busy", "x").ok());
  EXPECT_TRUE(isDirectory(dir / "busy/inner"));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // Only "state.json" and "busy" count, since the iterator does not descend into "inner"; a
  // leftover temporary would make three.
  EXPECT_EQ(entries, 2);
}

// A folder that cannot be made leaves the reason of its mkdir in errno, the
// one the caller's message names.
TEST(FileIo, MakeDirsKeepsTheReasonItFailed) {
  testing::TempDir dir;
  ::mkdir((dir / "locked").c_str(), 0555);
  dir.write("file", "x");
  const testing::WithoutFileOverride bound;
  ASSERT_TRUE(bound.permissionsBind());
  const std::pair<std::string, int> cases[] = {{dir / "locked/a/b", EACCES}, {dir / "file/a", ENOTDIR}};
  for (const auto& [path, why] : cases) {
    // Cleared so that a value left by the previous case cannot pass for this one's reason.
    errno = 0;
    EXPECT_FALSE(makeDirs(path)) << path;
    EXPECT_EQ(errno, why) << path;
  }
  EXPECT_TRUE(makeDirs(dir / "new/a/b"));
  ::chmod((dir / "locked").c_str(), 0755);
}

TEST(FileIo, PathParts) {
  EXPECT_EQ(parentPath("/a/b/c.jpg"), "/a/b");
  EXPECT_EQ(parentPath("c.jpg"), ".");
  EXPECT_EQ(parentPath("/c.jpg"), "/");
  EXPECT_EQ(lastComponent("/a/b/"), "b");
  EXPECT_EQ(join("/a/", "/b"), "/a/b");
  EXPECT_EQ(join("a", "b"), "a/b");
}

}  // namespace
}  // namespace qf::fileio
