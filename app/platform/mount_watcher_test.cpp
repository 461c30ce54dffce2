// The mount watcher tells a change of the mount table once, and nothing for
// a reading that finds the same table.
#include "app/platform/mount_watcher.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qf::app {
namespace {

void writeTable(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
}

TEST(MountWatcher, TellsEachChangeOfTheTableOnce) {
  QTemporaryDir dir;
  const QString table = dir.filePath("mountinfo");
  const QByteArray root = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
  writeTable(table, root);
  MountWatcher watcher(table);
  int changes = 0;
  watcher.onChange = [&] { ++changes; };
  watcher.check();
  EXPECT_EQ(changes, 0) << "the table as it was at the start";
  writeTable(table, root + "90 22 8:17 / /media/ann/EOS_DIGITAL rw - exfat /dev/sdb1 rw\n");
  watcher.check();
  watcher.check();
  EXPECT_EQ(changes, 1);
  writeTable(table, root);
  watcher.check();
  EXPECT_EQ(changes, 2) << "an unmount is a change too";
}

}  // namespace
}  // namespace qf::app
