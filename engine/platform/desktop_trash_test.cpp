/*
 * Trashes a file into a scratch data folder and checks that it moved there with its record, then
 * that a missing file fails with its path in the message.
 */
#include "engine/platform/desktop_trash.h"

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

TEST(DesktopTrash, FilesTheItemWithItsTrashInfo) {
  testing::TempDir dir;
  // Set before the first trash call, because GLib remembers the data folder once it has looked it
  // up.
  testing::ScopedEnv data("XDG_DATA_HOME", dir / "data");
  const std::string file = dir.write("photos/IMG_0001.JPG", "bytes");
  ASSERT_TRUE(platform::moveToDesktopTrash(file).ok());
  EXPECT_FALSE(fileio::exists(file));
  EXPECT_EQ(fileio::readFile(dir / "data/Trash/files/IMG_0001.JPG"), "bytes");
  auto info = fileio::readFile(dir / "data/Trash/info/IMG_0001.JPG.trashinfo");
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("[Trash Info]\nPath=" + file + "\n"), std::string::npos) << *info;

  auto missing = platform::moveToDesktopTrash(dir / "photos/none.JPG");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find(dir / "photos/none.JPG"), std::string::npos);
}

}  // namespace
}  // namespace qf
