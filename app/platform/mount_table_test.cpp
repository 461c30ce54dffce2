// The mount table as the application reads it: its entries, the file system
// holding a folder, and the cards mounted where the engine looks for them.
#include "app/platform/mount_table.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qf::app {
namespace {

const QByteArray kTable =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "90 22 8:17 / /media/ann/EOS_DIGITAL rw,nosuid shared:40 - exfat /dev/sdb1 rw\n"
    "91 22 8:33 / /media/ann/My\\040Backup rw - ext4 /dev/sdc1 rw\n"
    "92 22 8:49 / /run/media/ann/NIKON rw - vfat /dev/sdd1 rw\n"
    "93 22 8:50 / /media/ann/EOS_DIGITAL/DCIM/inner rw - vfat /dev/sde1 rw\n"
    "not an entry\n";

TEST(MountTable, ReadsEntriesWithTheirEscapesUndone) {
  const QList<Mount> table = MountTable::parse(kTable);
  ASSERT_EQ(table.size(), 5);
  EXPECT_EQ(table[0], (Mount{"/", "/dev/sda2", "ext4", {}}));
  EXPECT_EQ(table[2].point, "/media/ann/My Backup");
  EXPECT_EQ(table[3].fsType, "vfat");
}

TEST(MountTable, TheFileSystemHoldingAFolderIsTheNearestMountAboveIt) {
  const QList<Mount> table = MountTable::parse(kTable);
  struct Case {
    QString folder, point;
  } cases[] = {
      {"/media/ann/My Backup", "/media/ann/My Backup"},
      {"/media/ann/My Backup/photos/", "/media/ann/My Backup"},
      {"/media/ann/My Backup2", "/"},  // a sibling, not inside it
      {"/media/ann/Home", "/"},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    const auto found = MountTable::holding(table, c.folder);
    ASSERT_TRUE(found) << c.folder.toStdString();
    EXPECT_EQ(found->point, c.point) << c.folder.toStdString();
  }
  EXPECT_FALSE(MountTable::holding({}, "/media/ann/X"));
}

TEST(MountTable, CardsAreTheVolumesWhereTheEngineLooksThatHoldADcimFolder) {
  // A folder stands for /media/USER (the test's world replaces the system's
  // roots): its mount points are volumes, its other folders are not.
  QTemporaryDir dir;
  const QString media = dir.filePath("media");
  for (const char* folder : {"media/EOS_DIGITAL/DCIM", "media/SPARE/Pictures", "media/LOOSE/DCIM",
                             "extra/CARD_B/DCIM", "extra/CARD_A/DCIM", "extra/NOT_A_CARD/Pictures"}) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath(folder)));
  }
  const QByteArray table = kTable + "94 22 8:65 / " + QFile::encodeName(media) + "/EOS_DIGITAL rw - exfat /dev/sdf1 rw\n" +
                           "95 22 8:81 / " + QFile::encodeName(media) + "/SPARE rw - exfat /dev/sdg1 rw\n";
  // The table's mount points in the replaced /media/ann are not looked at.
  const QList<FoundCard> cards =
      MountTable::cards(MountTable::parse(table), {"ann", {dir.filePath("extra")}, QStringList{media}});
  const QList<FoundCard> expected{{dir.filePath("extra/CARD_A"), "CARD_A"},
                                  {dir.filePath("extra/CARD_B"), "CARD_B"},
                                  {media + "/EOS_DIGITAL", "EOS_DIGITAL"}};
  EXPECT_EQ(cards, expected);
}

TEST(MountTable, ATestsVolumeRootsAndTableReplaceTheSystems) {
  const QByteArray root = qgetenv("QUIETFRAME_TEST_VOLUMES");
  const QByteArray mounts = qgetenv("QUIETFRAME_TEST_MOUNTS");
  qputenv("QUIETFRAME_TEST_VOLUMES", "/srv/a::/srv/b/");
  qputenv("QUIETFRAME_TEST_MOUNTS", "/srv/table");
  EXPECT_EQ(MountTable::mountRoots(MountTable::currentPlaces()), (QStringList{"/srv/a", "/srv/b"}));
  EXPECT_EQ(MountTable::tablePath(), "/srv/table");
  qputenv("QUIETFRAME_TEST_VOLUMES", "");  // set and empty: no roots at all
  EXPECT_EQ(MountTable::mountRoots(MountTable::currentPlaces()), QStringList{});
  qunsetenv("QUIETFRAME_TEST_VOLUMES");
  qunsetenv("QUIETFRAME_TEST_MOUNTS");
  EXPECT_EQ(MountTable::mountRoots({"ann", {}}), (QStringList{"/media/ann", "/run/media/ann", "/media"}));
  EXPECT_EQ(MountTable::tablePath(), "/proc/self/mountinfo");
  qputenv("QUIETFRAME_TEST_VOLUMES", root);
  qputenv("QUIETFRAME_TEST_MOUNTS", mounts);
}

}  // namespace
}  // namespace qf::app
