// LinuxDiskFacts on a prepared sysfs tree and a real loop device, read through
// DiskInfo: kept with devices because it checks DiskInfo over the live facts.
#include "engine/platform/linux_disk_facts.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/devices/disk_info.h"
#include "engine/platform/child_process.h"
#include "tests/support/temp_dir.h"

namespace qf::platform {
namespace {

std::string realPathOf(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// A sysfs tree as the kernel lays it out: device folders under devices/,
// class/block/<name> and dev/block/<major:minor> as links to them, a
// partition folder inside its disk's folder.
class FakeSysfs {
 public:
  explicit FakeSysfs(const testing::TempDir& dir) : dir_(dir), root_(dir / "sys") {}

  const std::string& root() const { return root_; }

  // Adds a device folder below `parentFolder` (a disk's folder for a partition).
  std::string add(const std::string& parentFolder, const std::string& name, const std::string& devno,
                  const std::string& sectors) {
    std::string folder = parentFolder + "/" + name;
    fileio::makeDirs(folder);
    write(folder + "/dev", devno + "\n");
    write(folder + "/size", sectors + "\n");
    fileio::makeDirs(root_ + "/class/block");
    fileio::makeDirs(root_ + "/dev/block");
    EXPECT_EQ(::symlink(folder.c_str(), (root_ + "/class/block/" + name).c_str()), 0);
    EXPECT_EQ(::symlink(folder.c_str(), (root_ + "/dev/block/" + devno).c_str()), 0);
    return folder;
  }
  std::string disk(const std::string& bus, const std::string& name, const std::string& devno,
                   const std::string& sectors) {
    return add(root_ + "/devices/" + bus + "/block", name, devno, sectors);
  }
  std::string partition(const std::string& diskFolder, const std::string& name,
                        const std::string& devno, const std::string& sectors, int number) {
    auto folder = add(diskFolder, name, devno, sectors);
    write(folder + "/partition", std::to_string(number) + "\n");
    return folder;
  }
  void write(const std::string& path, const std::string& text) {
    fileio::makeDirs(fileio::parentPath(path));
    ASSERT_TRUE(fileio::replaceFile(path, text).ok()) << path;
  }

 private:
  const testing::TempDir& dir_;
  std::string root_;
};

class LinuxDiskFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Device numbers far above any real major, so that none collides with the
    // real one given to the card below.
    // The card's file system is the one the temporary folder really lies on
    // (the other devices get numbers above any real major),
    // so that the device-number match of mountOf can be exercised.
    struct stat st;
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    cardDevno = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    ASSERT_LT(major(st.st_dev), 4000u);  // fake devices below use majors above 4000

    auto sdb = sys.disk("usb1", "sdb", "4001:16", "62333952");
    sys.write(sdb + "/device/vendor", "Generic \n");
    sys.write(sdb + "/device/model", "STORAGE DEVICE  \n");
    sys.partition(sdb, "sdb1", cardDevno, "62325760", 1);
    sys.partition(sdb, "sdb2", "4001:18", "2048", 2);

    auto nvme = sys.disk("pci0/nvme/nvme0", "nvme0n1", "4002:0", "1000215216");
    sys.write(nvme + "/device/model", "Fast SSD 1TB\n");
    sys.partition(nvme, "nvme0n1p2", "4002:2", "999000000", 2);

    auto mmc = sys.disk("mmc0", "mmcblk0", "4003:0", "60751872");
    sys.write(mmc + "/device/name", "SD64G\n");
    sys.partition(mmc, "mmcblk0p1", "4003:1", "60749824", 1);

    auto vda = sys.disk("virtio2", "vda", "4004:0", "100");
    sys.write(vda + "/device/vendor", "0x1af4\n");

    auto dm = sys.disk("virtual", "dm-0", "4005:0", "4096");
    fileio::makeDirs(dm + "/slaves/sdb2");
    fileio::makeDirs(dm + "/slaves/nvme0n1p2");

    // A loop device reading an image file, partitioned.
    auto loop = sys.disk("virtual", "loop7", "4007:7", "2048");
    sys.write(loop + "/loop/backing_file", "/srv/images/drive.img\n");
    sys.partition(loop, "loop7p1", "4007:8", "2000", 1);

    // udev's records of the card: a partition of a GPT disk with a FAT file system.
    dir.write("udev/b" + cardDevno,
              "S:disk/by-uuid/4a2b-19c0\nE:ID_FS_TYPE=vfat\nE:ID_FS_UUID=4a2b-19c0\n"
              "E:ID_PART_ENTRY_UUID=0fc63daf-8483-4772-8e79-3d69d8477de4\n");
    dir.write("udev/b4001:16", "E:ID_PART_TABLE_UUID=a1b2c3d4-0000-4000-8000-00000000abcd\n");

    paths.sysRoot = sys.root();
    paths.devRoot = dir / "dev";  // no device nodes: UUIDs come from udev's records
    paths.udevData = dir / "udev";
    fileio::makeDirs(paths.devRoot);
  }

  testing::TempDir dir;
  FakeSysfs sys{dir};
  SystemPaths paths;
  std::string cardDevno;
};

TEST_F(LinuxDiskFactsTest, WalksTheSysfsTree) {
  LinuxDiskFacts facts(paths);

  struct Whole {
    const char* device;
    const char* whole;
  } wholes[] = {{"sdb1", "sdb"}, {"sdb", "sdb"}, {"nvme0n1p2", "nvme0n1"},
                {"mmcblk0p1", "mmcblk0"}, {"dm-0", "dm-0"}, {"unknown9", "unknown9"}};
  for (const auto& w : wholes) EXPECT_EQ(facts.wholeDisk(w.device), w.whole) << w.device;

  EXPECT_EQ(facts.sizeBytes("sdb"), int64_t{62333952} * 512);
  EXPECT_EQ(facts.sizeBytes("sdb2"), 2048 * 512);
  EXPECT_FALSE(facts.sizeBytes("unknown9"));

  // Vendor and model trimmed; a partition reports its drive; SD cards name
  // themselves; a bare numeric vendor is no name.
  EXPECT_EQ(facts.model("sdb1"), "Generic STORAGE DEVICE");
  EXPECT_EQ(facts.model("nvme0n1p2"), "Fast SSD 1TB");
  EXPECT_EQ(facts.model("mmcblk0p1"), "SD64G");
  EXPECT_FALSE(facts.model("vda"));
  EXPECT_FALSE(facts.model("dm-0"));

  EXPECT_EQ(facts.slaves("dm-0"), (std::vector<std::string>{"nvme0n1p2", "sdb2"}));
  EXPECT_TRUE(facts.slaves("sdb1").empty());

  EXPECT_EQ(facts.backingFile("loop7"), "/srv/images/drive.img");
  EXPECT_EQ(facts.backingFile("loop7p1"), "/srv/images/drive.img");
  EXPECT_FALSE(facts.backingFile("sdb1"));
  EXPECT_FALSE(facts.backingFile("unknown9"));

  EXPECT_EQ(facts.blockDevice("sdb1"), "sdb1");
  EXPECT_FALSE(facts.blockDevice("sdz"));
  EXPECT_FALSE(facts.blockDevice("../sys"));
  EXPECT_FALSE(facts.blockDevice(""));
  EXPECT_EQ(facts.deviceForNumber(4001, 18), "sdb2");
  EXPECT_FALSE(facts.deviceForNumber(0, 999));

  EXPECT_EQ(facts.fileSystemUuid("sdb1"), "4a2b-19c0");
  EXPECT_EQ(facts.mediaUuid("sdb1"), "0fc63daf-8483-4772-8e79-3d69d8477de4");
  EXPECT_EQ(facts.mediaUuid("sdb"), "a1b2c3d4-0000-4000-8000-00000000abcd");  // table UUID of a disk
  EXPECT_FALSE(facts.fileSystemUuid("sdb"));
  EXPECT_FALSE(facts.fileSystemUuid("sdb2"));  // no udev record
}

TEST_F(LinuxDiskFactsTest, MountOfMatchesDeviceNumberAndLongestPrefix) {
  std::string card = realPathOf(dir.path());
  fileio::makeDirs(card + "/DCIM");
  fileio::makeDirs(card + "/btrfs/sub");
  fileio::makeDirs(card + "/ram");
  paths.mountInfo = dir.write(
      "mountinfo",
      "1 0 " + cardDevno + " / / rw - ext4 /dev/nvme0n1p2 rw\n" +   // same number, shorter
      "2 1 " + cardDevno + " / " + card + " rw - vfat /dev/sdb1 rw\n" +
      // Anonymous device numbers: a file system whose source names a device,
      // and one that names none.
      "3 2 0:999 / " + card + "/btrfs rw - btrfs /dev/sdb2 rw\n" +
      "4 2 0:998 / " + card + "/ram rw - tmpfs tmpfs rw\n");
  LinuxDiskFacts facts(paths);

  auto atRoot = facts.mountOf(card);
  ASSERT_TRUE(atRoot);
  EXPECT_EQ(atRoot->mountPoint, card);
  EXPECT_EQ(atRoot->device, "sdb1");
  EXPECT_TRUE(atRoot->atMountPoint);

  auto inside = facts.mountOf(card + "/DCIM/../DCIM");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->device, "sdb1");
  EXPECT_FALSE(inside->atMountPoint);

  // The folders below really lie on the temporary folder's device: the
  // device number outweighs a longer mount point of another device.
  auto sub = facts.mountOf(card + "/btrfs/sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->mountPoint, card);
  EXPECT_EQ(sub->device, "sdb1");

  EXPECT_FALSE(facts.mountOf(card + "/missing"));

  // A file system on an anonymous device number names its device through
  // its source, when that is a block device; tmpfs names none.
  auto all = facts.mounts();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1].device, "sdb1");
  EXPECT_EQ(all[2].device, "sdb2");
  EXPECT_FALSE(all[3].device);

  // DiskInfo over these facts: the card's mount point gives its volume UUID,
  // a folder on it does not.
  auto props = DiskInfo::info(card, facts);
  ASSERT_TRUE(props);
  EXPECT_EQ(*props, nlohmann::json({{"DeviceIdentifier", "sdb1"},
                                    {"ParentWholeDisk", "sdb"},
                                    {"VolumeUUID", "4A2B-19C0"},
                                    {"MediaName", "Generic STORAGE DEVICE"},
                                    {"Size", int64_t{62325760} * 512},
                                    {"DiskUUID", "0FC63DAF-8483-4772-8E79-3D69D8477DE4"}}));
  EXPECT_FALSE(DiskInfo::volumeUUID(card + "/DCIM", facts));
  EXPECT_EQ(DiskInfo::mountSource(card + "/DCIM", facts), "/dev/sdb1");
}


// ----- A real block device: a loop device over a small image with an MBR
// partition table and an ext4 file system in its one partition. Needs root
// and loop devices; skipped otherwise. The mount and the loop device are
// released whatever happens.

constexpr const char* kVolumeUuid = "1b4e28ba-2fa1-11d2-883f-b9a761bde3fb";

// Runs a system tool; the reason when it is missing or fails.
std::optional<std::string> runTool(const std::vector<std::string>& argv) {
  auto out = runChild(argv, std::chrono::steady_clock::now() + std::chrono::seconds(120));
  if (out.end == ChildOutcome::End::NotStarted) return argv[0] + " is not installed";
  if (out.end != ChildOutcome::End::Exited || out.code != 0) {
    return argv[0] + " failed: " + out.errorOutput;
  }
  return std::nullopt;
}

// A 16 MiB image whose MBR (disk signature 1234abcd) holds one Linux
// partition from sector 2048 to the end.
std::string mbrImage() {
  std::string image(16 << 20, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put32(440, 0x1234abcd);
  image[446 + 4] = static_cast<char>(0x83);
  put32(446 + 8, 2048);
  put32(446 + 12, (16u << 20) / 512 - 2048);
  image[510] = 0x55;
  image[511] = static_cast<char>(0xaa);
  return image;
}

// The loop device attached to `image`, found through sysfs.
std::optional<std::string> loopDeviceOf(const std::string& image) {
  std::optional<std::string> found;
  DIR* dir = ::opendir("/sys/class/block");
  if (!dir) return found;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    auto backing = fileio::readFile("/sys/class/block/" + name + "/loop/backing_file");
    if (backing && backing->substr(0, backing->find('\n')) == image) found = name;
  }
  ::closedir(dir);
  return found;
}

// Attaches an image and mounts one of its devices; unmounts and detaches
// whatever it did when it goes away.
class LoopCard {
 public:
  ~LoopCard() { release(); }
  void release() {
    if (!mountPoint_.empty()) runTool({"umount", mountPoint_});
    if (!device_.empty()) runTool({"losetup", "-d", "/dev/" + device_});
    mountPoint_.clear();
    device_.clear();
  }
  std::optional<std::string> attach(const std::string& image) {
    if (auto why = runTool({"losetup", "--find", "--partscan", image})) return why;
    auto device = loopDeviceOf(image);
    if (!device) return "the attached loop device was not found in sysfs";
    device_ = *device;
    return std::nullopt;
  }
  std::optional<std::string> mount(const std::string& node, const std::string& at) {
    if (auto why = runTool({"mount", "-t", "ext4", node, at})) return why;
    mountPoint_ = at;
    return std::nullopt;
  }
  const std::string& device() const { return device_; }

 private:
  std::string device_;
  std::string mountPoint_;
};

// The kernel adds partitions while the device is attached; the short wait
// only covers a slow device-node file system.
bool appears(const std::string& path) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!fileio::exists(path)) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A card in a loop device: partitioned when the kernel reads partition
// tables, else a file system on the whole device.
TEST(LoopCard, DiskInfoOfARealCard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach and mount a loop device";
  if (!fileio::exists("/dev/loop-control")) GTEST_SKIP() << "no loop devices (/dev/loop-control)";

  testing::TempDir dir;
  char real[PATH_MAX];
  ASSERT_TRUE(::realpath(dir.path().c_str(), real));
  std::string base = real;
  std::string mountPoint = base + "/CARD";
  fileio::makeDirs(mountPoint);

  LoopCard loop;
  std::string image = base + "/card.img";
  ASSERT_TRUE(fileio::replaceFile(image, mbrImage()).ok());
  if (auto why = loop.attach(image)) GTEST_SKIP() << *why;
  std::string whole = loop.device();  // "loop3"
  std::string volume = whole + "p1";
  bool partitioned = appears("/sys/class/block/" + volume) && appears("/dev/" + volume);
  if (!partitioned) {
    loop.release();
    image = base + "/plain.img";
    ASSERT_TRUE(fileio::replaceFile(image, std::string(16 << 20, '\0')).ok());
    if (auto why = loop.attach(image)) GTEST_SKIP() << *why;
    whole = volume = loop.device();
  }
  std::string node = "/dev/" + volume;
  if (auto why = runTool({"mkfs.ext4", "-q", "-F", "-U", kVolumeUuid, node})) GTEST_SKIP() << *why;
  if (auto why = loop.mount(node, mountPoint)) GTEST_SKIP() << *why;
  fileio::makeDirs(mountPoint + "/DCIM");

  auto props = DiskInfo::info(mountPoint);
  ASSERT_TRUE(props);
  EXPECT_EQ((*props)["DeviceIdentifier"], volume);
  EXPECT_EQ((*props)["ParentWholeDisk"], whole);
  EXPECT_EQ((*props)["VolumeUUID"], "1B4E28BA-2FA1-11D2-883F-B9A761BDE3FB");
  EXPECT_EQ((*props)["Size"], int64_t{partitioned ? (16 << 20) - 2048 * 512 : 16 << 20});
  EXPECT_FALSE(props->contains("APFSPhysicalStores"));
  if (partitioned) {
    EXPECT_EQ((*props)["DiskUUID"], "1234ABCD-01");
    auto disk = DiskInfo::info(whole);
    ASSERT_TRUE(disk);
    EXPECT_EQ((*disk)["DiskUUID"], "1234ABCD");
    EXPECT_EQ((*disk)["Size"], int64_t{16 << 20});
    EXPECT_FALSE(disk->contains("VolumeUUID"));
  } else {
    EXPECT_FALSE(props->contains("DiskUUID"));
  }

  // The same device by name and by device node.
  for (const std::string& name : {volume, node}) {
    auto byName = DiskInfo::info(name);
    ASSERT_TRUE(byName) << name;
    EXPECT_EQ(*byName, *props) << name;
  }
  EXPECT_EQ(DiskInfo::wholeName(node), whole);

  // A folder on the card is not the card.
  EXPECT_EQ(DiskInfo::volumeUUID(mountPoint), "1B4E28BA-2FA1-11D2-883F-B9A761BDE3FB");
  EXPECT_FALSE(DiskInfo::volumeUUID(mountPoint + "/DCIM"));
  EXPECT_EQ(DiskInfo::mountSource(mountPoint + "/DCIM"), node);
  // The kernel names the file the loop device reads.
  EXPECT_EQ(DiskInfo::backingFile(mountPoint + "/DCIM"), image);

  // Eject asks udisks to unmount the file system and power off the disk.
  std::string log = base + "/calls.log";
  std::string standIn = dir.write("udisksctl", "#!/bin/sh\necho \"$*\" >> '" + log + "'\n");
  ::chmod(standIn.c_str(), 0755);
  EXPECT_EQ(DiskInfo::eject(mountPoint, 30, DiskInfo::liveFacts(), standIn), std::nullopt);
  EXPECT_EQ(fileio::readFile(log).value_or(""),
            "unmount --no-user-interaction -b " + node + "\n" +
            "power-off --no-user-interaction -b /dev/" + whole + "\n");
}

}  // namespace
}  // namespace qf::platform
