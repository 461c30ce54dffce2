#include "engine/devices/failure_domains.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "tests/fakes/fake_disk_facts.h"
#include "tests/support/temp_dir.h"

namespace qf::FailureDomain {
namespace {

using testing::FakeDiskFacts;
using Key = std::optional<std::string>;

// One machine: an overlay root, a system disk with partitions and LVM, a RAID
// pair, removable drives with and without partition tables, memory file
// systems and network shares.
FakeDiskFacts machine() {
  FakeDiskFacts f;
  auto& d = f.devices;
  // System disk: two plain partitions and an LVM volume on a third.
  d["sda"] = {"", 4000, "ACME SSD", {}, std::nullopt, "disk-a"};
  d["sda1"] = {"sda", 1000, std::nullopt, {}, "fs-a1", "part-a1"};
  d["sda2"] = {"sda", 1000, std::nullopt, {}, "fs-a2", "part-a2"};
  d["sda3"] = {"sda", 2000, std::nullopt, {}, std::nullopt, "part-a3"};
  d["dm-0"] = {"", 2000, std::nullopt, {"sda3"}, "fs-lvm", std::nullopt};
  // A mirror over two disks, and LVM on top of it.
  d["sdb"] = {"", 1000, "Disk", {}, std::nullopt, "ffff-b"};
  d["sdb1"] = {"sdb", 1000, std::nullopt, {}, std::nullopt, "part-b1"};
  d["sdc"] = {"", 1000, "Disk", {}, std::nullopt, "0000-c"};
  d["sdc1"] = {"sdc", 1000, std::nullopt, {}, std::nullopt, "part-c1"};
  d["md0"] = {"", 1000, std::nullopt, {"sdc1", "sdb1"}, "fs-md", std::nullopt};
  d["dm-1"] = {"", 1000, std::nullopt, {"md0"}, "fs-lvm-md", std::nullopt};
  // A drive formatted without a partition table.
  d["sdd"] = {"", 1000, "Backup Drive", {}, "fs-d", std::nullopt};
  // The same, without a model: only its file system names it.
  d["sde"] = {"", 1000, std::nullopt, {}, "fs-e", std::nullopt};
  // A partitioned stick whose table has no UUID.
  d["sdf"] = {"", 2000, "USB Stick", {}, std::nullopt, std::nullopt};
  d["sdf1"] = {"sdf", 1500, std::nullopt, {}, "fs-f1", std::nullopt};
  // Nothing identifies this one.
  d["sdg"] = {"", 1000, std::nullopt, {}, std::nullopt, std::nullopt};
  d["sdg1"] = {"sdg", 1000, std::nullopt, {}, std::nullopt, std::nullopt};
  d["sdg2"] = {"sdg", 1000, std::nullopt, {}, std::nullopt, std::nullopt};
  // A drive that does not report its size.
  d["sdh"] = {"", std::nullopt, "No Size", {}, std::nullopt, std::nullopt};
  f.aliases["mapper/vg-home"] = "dm-0";

  f.mount("/", std::nullopt, "overlay", "overlay")
      .mount("/tmp", std::nullopt, "tmpfs", "tmpfs")
      .mount("/srv/archive", "sda1")
      .mount("/srv/backup", "sda2")
      .mount("/home", "dm-0", "ext4", "/dev/mapper/vg-home")
      .mount("/srv/raid", "md0")
      .mount("/srv/lvm-on-raid", "dm-1")
      .mount("/media/alice/Backup", "sdd")
      .mount("/media/alice/Plain", "sde")
      .mount("/media/alice/STICK", "sdf1", "vfat")
      .mount("/media/alice/Anon", "sdg1")
      .mount("/media/alice/Anon2", "sdg2")
      .mount("/media/alice/NoSize", "sdh")
      .mount("/media/alice/Gone", "sdz1")
      .mount("/mnt/smb", std::nullopt, "cifs", "//Alice@NAS.Local/photos")
      .mount("/mnt/nfs", std::nullopt, "nfs4", "nas.local:/export/photos")
      .mount("/mnt/9p", std::nullopt, "9p", "NAS.LOCAL")
      .mount("/mnt/sshfs", std::nullopt, "fuse.sshfs", "bob@nas.local:/home/bob")
      .mount("/mnt/v6a", std::nullopt, "nfs", "[2001:db8::1]:/export")
      .mount("/mnt/v6b", std::nullopt, "nfs", "[2001:DB8::2]:/export");
  return f;
}

class FailureDomainTest : public ::testing::Test {
 protected:
  void TearDown() override { resetForTesting(); }
  FakeDiskFacts disks = machine();
};

TEST_F(FailureDomainTest, ResolveOverDiskFacts) {
  struct Case {
    const char* path;
    Key key;
  } cases[] = {
      // Every partition of one disk, and LVM on one of them, is that disk.
      {"/srv/archive/2024/2024-05-01", "DISK-A"},
      {"/srv/archive", "DISK-A"},
      {"/srv/backup", "DISK-A"},
      {"/home/alice/Pictures", "DISK-A"},
      // A mirror carries both disks, sorted; so does LVM stacked on it.
      {"/srv/raid/photos", "0000-C+FFFF-B"},
      {"/srv/lvm-on-raid", "0000-C+FFFF-B"},
      // No partition-table UUID: the drive's model and size (the whole disk's,
      // not the partition's), else the file system's UUID even from a folder.
      {"/media/alice/Backup/Quietframe", "hw:Backup Drive:1000"},
      {"/media/alice/STICK", "hw:USB Stick:2000"},
      {"/media/alice/NoSize", "hw:No Size:0"},
      {"/media/alice/Plain/sub/folder", "vol:FS-E"},
      {"/media/alice/Anon", std::nullopt},
      // A device the system no longer knows.
      {"/media/alice/Gone", std::nullopt},
      // Network shares: one server whatever the user, share or case.
      {"/mnt/smb/2024", "net:nas.local"},
      {"/mnt/nfs", "net:nas.local"},
      {"/mnt/9p", "net:nas.local"},
      {"/mnt/sshfs/photos", "net:nas.local"},
      {"/mnt/v6a", "net:[2001:db8::1]"},
      {"/mnt/v6b", "net:[2001:db8::2]"},
      // Memory and overlay file systems are no shared device.
      {"/tmp/scratch", std::nullopt},
      {"/var/lib/photos", std::nullopt},
      // No mount source at all.
      {"relative/path", std::nullopt},
      {"", std::nullopt},
  };
  Facts facts = Facts::over(disks);
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.path, facts), c.key) << c.path;
  }
}

// Properties DiskInfo would not produce on this system, but resolution must
// still read soundly.
TEST_F(FailureDomainTest, ResolveOverRawProperties) {
  using Props = DiskInfo::Properties;
  struct Case {
    const char* name;
    std::map<std::string, Props> info;  // "vol" is the volume
    Key key;
  } cases[] = {
      {"stores without a name are skipped; a store without facts gives nothing",
       {{"vol", {{"APFSPhysicalStores", {{{"Other", "x"}}, {{"APFSPhysicalStore", "s1"}},
                                         {{"APFSPhysicalStore", "gone"}}}}}},
        {"s1", {{"ParentWholeDisk", "w"}}},
        {"w", {{"DiskUUID", "W"}}}},
       "W"},
      {"no whole disk named: the device itself",
       {{"vol", {{"DeviceIdentifier", "vol"}, {"DiskUUID", "V"}}}},
       "V"},
      {"a size that is not an integer counts as 0",
       {{"vol", {{"ParentWholeDisk", "w"}}},
        {"w", {{"MediaName", "M"}, {"Size", "big"}}}},
       "hw:M:0"},
      {"an empty model names nothing",
       {{"vol", {{"ParentWholeDisk", "w"}, {"VolumeUUID", "U"}}},
        {"w", {{"MediaName", ""}, {"Size", 5}}}},
       "vol:U"},
      {"a volume uuid that is not text",
       {{"vol", {{"VolumeUUID", 7}}}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    Facts facts{[](const std::string&) { return Key("/dev/vol"); },
                [&](const std::string& name) -> std::optional<Props> {
                  auto it = c.info.find(name);
                  if (it == c.info.end()) return std::nullopt;
                  return it->second;
                }};
    EXPECT_EQ(resolve("/x", facts), c.key) << c.name;
  }
}

TEST_F(FailureDomainTest, ServerNames) {
  struct Case {
    const char* source;
    const char* key;
  } cases[] = {
      {"//user@Server.LAN/share/sub", "net:server.lan"},
      {"//server", "net:server"},
      {"///", "net:///"},
      {"a@b@host:/x", "net:host"},
      {"mon1:6789,mon2:6789:/", "net:mon1"},
      {"user@[FE80::1]:/p", "net:[fe80::1]"},
  };
  for (const auto& c : cases) {
    Facts facts{[&](const std::string&) { return Key(c.source); },
                [](const std::string&) { return std::optional<DiskInfo::Properties>(); }};
    EXPECT_EQ(resolve("/x", facts), Key(c.key)) << c.source;
  }
}

TEST_F(FailureDomainTest, SameDevice) {
  resetForTesting(Facts::over(disks));
  EXPECT_TRUE(sameDevice("/srv/archive", "/srv/backup/drive"));
  EXPECT_TRUE(sameDevice("/srv/archive", "/home/alice"));
  EXPECT_TRUE(sameDevice("/mnt/smb", "/mnt/nfs"));
  EXPECT_FALSE(sameDevice("/srv/archive", "/srv/raid"));
  EXPECT_FALSE(sameDevice("/srv/archive", "/mnt/nfs"));
  // Partitions of a disk that nothing names: the block-device tree tells.
  EXPECT_EQ(deviceKey("/media/alice/Anon"), std::nullopt);
  EXPECT_TRUE(sameDevice("/media/alice/Anon", "/media/alice/Anon2/photos"));
  EXPECT_FALSE(sameDevice("/media/alice/Anon", "/media/alice/Plain"));
  EXPECT_FALSE(sameDevice("/media/alice/Anon", "/srv/raid"));
  EXPECT_FALSE(sameDevice("/tmp/a", "/tmp/b"));
  EXPECT_FALSE(sameDevice("/srv/archive", "/tmp"));
}

TEST_F(FailureDomainTest, DrivesOnOneDeviceAreGroupedAndTheDeviceNamed) {
  resetForTesting(Facts::over(disks));
  const std::vector<std::pair<const char*, Key>> names = {
      {"/srv/backup/x", "/dev/sda"},          {"/home/alice", "/dev/sda"},
      {"/srv/raid", "/dev/sdb + /dev/sdc"},   {"/media/alice/Anon2", "/dev/sdg"},
      {"/mnt/sshfs/photos", "nas.local"},     {"/tmp", std::nullopt}};
  for (const auto& [path, name] : names) EXPECT_EQ(deviceName(path), name) << path;

  const auto drive = [](const char* id, const char* root) {
    MirrorSpec m;
    m.id = id;
    m.root = root;
    return m;
  };
  const auto groups = drivesOnOneDevice({drive("a", "/srv/backup/a"), drive("s", "/media/alice/STICK"),
                                         drive("n", "/mnt/nfs"), drive("g", "/media/alice/Anon"),
                                         drive("h", "/home/alice/b"), drive("g2", "/media/alice/Anon2"),
                                         drive("m", "/mnt/smb"), drive("t", "/tmp/b"), drive("u", "/tmp/c")});
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].ids, (std::vector<std::string>{"a", "h"}));
  EXPECT_EQ(groups[0].device, "/dev/sda");
  EXPECT_EQ(groups[1].ids, (std::vector<std::string>{"n", "m"}));
  EXPECT_EQ(groups[1].device, "nas.local");
  EXPECT_EQ(groups[2].ids, (std::vector<std::string>{"g", "g2"}));
  EXPECT_EQ(groups[2].device, "/dev/sdg");
}

// Drives made of image files on loop devices: two reading one file (at two
// offsets), one whose file lies on the archive's disk, one whose file lies
// on a drive (and one on a loop device on that), and two whose file lies in
// memory, which stand for hardware of their own.
TEST_F(FailureDomainTest, LoopDevicesLieWhereTheirFilesLie) {
  auto& d = disks.devices;
  d["loop0"] = {"", 100, std::nullopt, {}, "fs-l0", std::nullopt, "/srv/archive/images/drives.img"};
  d["loop1"] = {"", 100, std::nullopt, {}, "fs-l1", std::nullopt, "/srv/archive/images/drives.img"};
  d["loop2"] = {"", 100, std::nullopt, {}, "fs-l2", std::nullopt, "/media/alice/Backup/disk.img"};
  d["loop3"] = {"", 50, std::nullopt, {}, "fs-l3", std::nullopt, "/media/alice/OnBackup/inner.img"};
  d["loop4"] = {"", 100, std::nullopt, {}, "fs-l4", std::nullopt, "/tmp/drives.img"};
  d["loop5"] = {"", 100, std::nullopt, {}, "fs-l5", std::nullopt, "/tmp/drives.img"};
  disks.mount("/media/alice/First", "loop0")
      .mount("/media/alice/Second", "loop1")
      .mount("/media/alice/OnBackup", "loop2")
      .mount("/media/alice/Inner", "loop3")
      .mount("/media/alice/MemA", "loop4")
      .mount("/media/alice/MemB", "loop5");
  Facts facts = Facts::over(disks);
  // One file system per mount point.
  facts.fileSystem = [this](const std::string& path) -> std::optional<uint64_t> {
    auto mount = disks.mountOf(path);
    if (!mount) return std::nullopt;
    return std::hash<std::string>{}(mount->mountPoint);
  };
  resetForTesting(facts);

  const std::vector<std::pair<const char*, Key>> keys = {{"/media/alice/First/photos", "DISK-A"},
                                                         {"/media/alice/Second", "DISK-A"},
                                                         {"/media/alice/OnBackup", "hw:Backup Drive:1000"},
                                                         {"/media/alice/Inner", "hw:Backup Drive:1000"},
                                                         {"/media/alice/MemA", "vol:FS-L4"}};
  for (const auto& [path, key] : keys) EXPECT_EQ(resolve(path, facts), key) << path;
  EXPECT_EQ(deviceName("/media/alice/Second"), Key("/dev/sda"));
  EXPECT_EQ(deviceName("/media/alice/MemB"), Key("/dev/loop5"));

  struct Pair {
    const char *a, *b;
    bool same;
  } pairs[] = {
      {"/media/alice/First", "/media/alice/Second", true},
      {"/media/alice/First", "/srv/archive", true},
      {"/media/alice/Second/x", "/srv/backup", true},
      {"/media/alice/Inner", "/media/alice/Backup", true},
      {"/media/alice/Inner", "/media/alice/OnBackup", true},
      {"/media/alice/MemA", "/media/alice/MemB", true},
      {"/media/alice/First", "/media/alice/OnBackup", false},
      {"/media/alice/MemA", "/srv/archive", false},
      {"/media/alice/MemA", "/media/alice/First", false},
      {"/media/alice/OnBackup", "/srv/raid", false},
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(sameDevice(p.a, p.b), p.same) << p.a << " " << p.b;
    EXPECT_EQ(sameDevice(p.b, p.a), p.same) << p.b << " " << p.a;
  }
}

TEST_F(FailureDomainTest, OneFileSystemIsOneDeviceEvenWhenItsDiskHasNoKey) {
  // A virtual disk or a USB bridge that reports no id: no key anywhere.
  resetForTesting(Facts{[](const std::string&) { return Key("/dev/vda1"); },
                        [](const std::string&) { return std::optional<DiskInfo::Properties>(); },
                        Facts::live().fileSystem});
  testing::TempDir dir;
  ASSERT_TRUE(fileio::makeDirs(dir / "archive") && fileio::makeDirs(dir / "drive"));
  EXPECT_EQ(deviceKey(dir / "archive"), std::nullopt);
  EXPECT_TRUE(sameDevice(dir / "archive", dir / "drive"));
  EXPECT_FALSE(sameDevice(dir / "archive", "/proc"));
  EXPECT_FALSE(sameDevice(dir / "archive", dir / "missing"));
}

// Counts the questions asked of the system.
struct CountingFacts {
  Facts inner;
  std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
  Facts facts() const {
    return Facts{[inner = inner, asked = asked](const std::string& p) {
                   ++*asked;
                   return inner.mountSource(p);
                 },
                 inner.info};
  }
};

TEST_F(FailureDomainTest, DeviceKeyAsksOncePerPathText) {
  CountingFacts counting{Facts::over(disks)};
  resetForTesting(counting.facts());

  EXPECT_EQ(deviceKey("/srv/archive"), Key("DISK-A"));
  EXPECT_EQ(deviceKey("/srv/archive"), Key("DISK-A"));
  EXPECT_EQ(*counting.asked, 1);
  // An absent answer is kept too.
  EXPECT_EQ(deviceKey("/tmp/x"), std::nullopt);
  EXPECT_EQ(deviceKey("/tmp/x"), std::nullopt);
  EXPECT_EQ(*counting.asked, 2);
  // Another text for the same folder is another entry.
  EXPECT_EQ(deviceKey("/srv/archive/"), Key("DISK-A"));
  EXPECT_EQ(*counting.asked, 3);

  // The answer stays while the process lives, even when the volume goes.
  disks.mountList.clear();
  EXPECT_EQ(deviceKey("/srv/archive"), Key("DISK-A"));
  EXPECT_TRUE(sameDevice("/srv/archive", "/srv/archive/"));
  EXPECT_EQ(*counting.asked, 3);

  // Only a reset forgets.
  resetForTesting(counting.facts());
  EXPECT_EQ(deviceKey("/srv/archive"), std::nullopt);
  EXPECT_EQ(*counting.asked, 4);
}

TEST_F(FailureDomainTest, DeviceKeyFromManyThreads) {
  CountingFacts counting{Facts::over(disks)};
  resetForTesting(counting.facts());
  const std::vector<std::pair<std::string, Key>> paths = {
      {"/srv/archive", "DISK-A"}, {"/srv/raid", "0000-C+FFFF-B"},
      {"/mnt/smb", "net:nas.local"}, {"/tmp", std::nullopt}};

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        for (const auto& [path, key] : paths) {
          if (deviceKey(path) != key) ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  // Racing misses may each resolve, but never more than once per thread.
  EXPECT_GE(*counting.asked, 4);
  EXPECT_LE(*counting.asked, 4 * 8);
}

TEST_F(FailureDomainTest, LiveFactsGiveNoKeyForAMissingPath) {
  EXPECT_EQ(resolve("/nonexistent-quietframe-path/a/b", Facts::live()), std::nullopt);
  EXPECT_FALSE(sameDevice("/nonexistent-quietframe-path/a", "/nonexistent-quietframe-path/a"));
}

}  // namespace
}  // namespace qf::FailureDomain
