#include "engine/platform/mount_table.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qf::platform {
namespace {

// Lines as the kernel writes them: optional fields before the " - "
// separator (none, one, several), escaped blanks, tabs and back-slashes, and
// a source that is not a device.
const char* kTable =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "61 22 8:17 / /media/alice/My\\040Card rw,nosuid shared:33 master:2 - vfat /dev/sdb1 rw,uid=1000\n"
    "62 22 8:18 /photos /srv/tab\\011and\\134slash rw - exfat /dev/sdb2 rw\n"
    "63 22 0:55 / /mnt/nas rw,relatime - nfs4 nas.local:/export/photos rw,vers=4.2\n"
    "64 22 0:56 / /mnt/share rw - cifs //Server/My\\040Share rw\n"
    "garbage line without enough fields\n"
    "65 22 8:33 / /mnt/odd rw shared:9\n"  // no separator
    "66 22 x:1 / /mnt/bad rw - ext4 /dev/sdc1 rw\n"
    "67 22 0:40 / /tmp rw - tmpfs tmpfs rw\n";

TEST(MountTable, ParsesFieldsAroundOptionalFieldsAndUnescapesThem) {
  auto entries = parseMountInfo(kTable);
  ASSERT_EQ(entries.size(), 6u);

  EXPECT_EQ(entries[0].major, 259u);
  EXPECT_EQ(entries[0].minor, 2u);
  EXPECT_EQ(entries[0].mountPoint, "/");
  EXPECT_EQ(entries[0].fsType, "ext4");
  EXPECT_EQ(entries[0].source, "/dev/nvme0n1p2");

  EXPECT_EQ(entries[1].mountPoint, "/media/alice/My Card");
  EXPECT_EQ(entries[1].fsType, "vfat");  // two optional fields skipped
  EXPECT_EQ(entries[1].source, "/dev/sdb1");
  EXPECT_EQ(entries[1].minor, 17u);

  EXPECT_EQ(entries[2].root, "/photos");
  EXPECT_EQ(entries[2].mountPoint, "/srv/tab\tand\\slash");  // no optional field at all
  EXPECT_EQ(entries[2].fsType, "exfat");

  EXPECT_EQ(entries[3].source, "nas.local:/export/photos");
  EXPECT_EQ(entries[4].source, "//Server/My Share");
  EXPECT_EQ(entries[5].fsType, "tmpfs");
}

TEST(MountTable, UnescapeLeavesIncompleteAndNonOctalSequences) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\\040b", "a b"},     {"\\012", "\n"},     {"end\\04", "end\\04"},
      {"\\08x", "\\08x"},     {"plain", "plain"},  {"\\134\\040", "\\ "},
  };
  for (const auto& c : cases) EXPECT_EQ(unescapeMountField(c.in), c.out) << c.in;
}

TEST(MountTable, MountPointHoldsOnlyWholeComponents) {
  EXPECT_TRUE(mountPointHolds("/", "/anything"));
  EXPECT_TRUE(mountPointHolds("/media/CARD", "/media/CARD"));
  EXPECT_TRUE(mountPointHolds("/media/CARD", "/media/CARD/DCIM/x.jpg"));
  EXPECT_FALSE(mountPointHolds("/media/CARD", "/media/CARD2/x.jpg"));
  EXPECT_FALSE(mountPointHolds("/media/CARD", "/media"));
}

TEST(MountTable, FindMountPrefersTheDeviceThenTheLongestAndLatestMountPoint) {
  auto entries = parseMountInfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:2 / /data rw - ext4 /dev/sda2 rw\n"
      // A second file system mounted over /data: it covers the first.
      "3 1 8:3 / /data rw - ext4 /dev/sda3 rw\n"
      "4 2 8:4 / /data/inner rw - ext4 /dev/sda4 rw\n");
  struct Case {
    const char* path;
    unsigned minor;
    const char* source;
  } cases[] = {
      {"/data/x", 3, "/dev/sda3"},        // the covering mount, by device and by order
      {"/data/x", 2, "/dev/sda2"},        // the device picks the covered one (a handle opened before)
      {"/data/inner/y", 4, "/dev/sda4"},  // longest mount point
      {"/data/innerz", 3, "/dev/sda3"},   // not inside /data/inner
      {"/etc/x", 1, "/dev/sda1"},
      {"/data/x", 99, "/dev/sda3"},       // no entry with that device: longest, latest
  };
  for (const auto& c : cases) {
    auto found = findMount(entries, c.path, 8, c.minor);
    ASSERT_TRUE(found) << c.path;
    EXPECT_EQ(found->source, c.source) << c.path << " 8:" << c.minor;
  }
  EXPECT_FALSE(findMount({}, "/x", 8, 1));
  EXPECT_FALSE(findMount(parseMountInfo("2 1 8:2 / /data rw - ext4 /dev/sda2 rw\n"), "/etc", 8, 2));
}

TEST(MountTable, ReadsThisProcessTable) {
  auto entries = readMountInfo();
  ASSERT_FALSE(entries.empty());
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                          [](const MountEntry& e) { return e.mountPoint == "/"; }));
  EXPECT_TRUE(readMountInfo("/nonexistent/mountinfo").empty());
}

}  // namespace
}  // namespace qf::platform
