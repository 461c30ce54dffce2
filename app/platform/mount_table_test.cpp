// The mount table as the application reads it: its entries, the file system
// holding a folder, and the cards mounted where the engine looks for them.
#include "app/platform/mount_table.h"

#include <QDir>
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
  QTemporaryDir extra;
  for (const char* folder : {"CARD_B/DCIM", "CARD_A/DCIM", "NOT_A_CARD/Pictures"}) {
    ASSERT_TRUE(QDir().mkpath(extra.filePath(folder)));
  }
  // Mount points that exist only in the table are not cards: their DCIM
  // folder is looked for on the disk.
  const QList<FoundCard> cards = MountTable::cards(MountTable::parse(kTable), {"ann", {extra.path()}});
  const QList<FoundCard> expected{{extra.filePath("CARD_A"), "CARD_A"}, {extra.filePath("CARD_B"), "CARD_B"}};
  EXPECT_EQ(cards, expected);
}

}  // namespace
}  // namespace qf::app
