/*
 * Checks that a folder's mark stays equal across spellings of its path and differs once another
 * folder takes its place.
 */
#include "engine/platform/mount_mark.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/file_io.h"
#include "tests/support/temp_dir.h"

namespace qf::platform {
namespace {

TEST(MountMark, TellsAFolderAgainFromAnotherInItsPlace) {
  testing::TempDir dir;
  const std::string card = dir / "CARD";
  fileio::makeDirs(card);
  const auto first = mountMark(card);
  ASSERT_TRUE(first);
  EXPECT_EQ(mountMark(card), first);
  EXPECT_EQ(mountMark(card + "/."), first);
  EXPECT_NE(mountMark(dir.path()), first);

  // Gone, then another folder in its place: not the folder first marked.
  fileio::makeDirs(dir / "other");
  // "other" was made while CARD still existed, so the two cannot share an inode number, which a
  // folder made after the removal might reuse.
  std::filesystem::remove(card);
  EXPECT_EQ(mountMark(card), std::nullopt);
  std::filesystem::rename(dir / "other", card);
  EXPECT_NE(mountMark(card), first);

  EXPECT_EQ(mountMark(dir.write("file", "x")), std::nullopt) << "a file is no folder";
}

}  // namespace
}  // namespace qf::platform
