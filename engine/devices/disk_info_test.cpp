/*
 * Checks the disk queries, the ejecting and the URL opening of qf::DiskInfo against a made-up
 * machine instead of the disks of the host. laptop() builds that machine as a table of devices and
 * a list of mounts, and the tests pass it to the overloads that take DiskFacts. The eject tests
 * add a shell script in the place of udisksctl; it logs its calls, so a test can check both the
 * returned reason and which commands ran in which order. These scripts are real processes, so
 * time-outs pass in real time and the opener's output has to be polled for.
 */
#include "engine/devices/disk_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "engine/core/file_io.h"
#include "tests/fakes/fake_disk_facts.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qf::DiskInfo {
namespace {

using testing::FakeDiskFacts;

// A laptop: an NVMe disk with the root file system and an LVM volume on an
// encrypted partition, a card reader with a two-partition card, an md mirror
// with a partition, a NAS and some memory file systems.
FakeDiskFacts laptop() {
  FakeDiskFacts f;
  // The fields, in order: whole disk, size in bytes, media name, slaves, file-system UUID, medium
  // UUID. The UUIDs are written in lower case here so that the expected upper-case results prove
  // the conversion.
  f.devices["nvme0n1"] = {"", int64_t{512'110'190'592}, "Fast SSD 512GB", {}, {}, "3f1e0000-aaaa-bbbb-cccc-000000000001"};
  f.devices["nvme0n1p2"] = {"nvme0n1", int64_t{100'000'000'000}, {}, {}, "c0ffee00-1111-2222-3333-444455556666", "part-root"};
  f.devices["nvme0n1p3"] = {"nvme0n1", int64_t{400'000'000'000}, {}, {}, {}, "part-crypt"};
  f.devices["dm-0"] = {"", int64_t{399'000'000'000}, {}, {"nvme0n1p3"}, {}, {}};          // LUKS
  f.devices["dm-1"] = {"", int64_t{200'000'000'000}, {}, {"dm-0"}, "aa11bb22-cc33-dd44-ee55-ff6677889900", {}};  // LV
  f.devices["sdb"] = {"", int64_t{31'914'983'424}, "Generic STORAGE DEVICE", {}, {}, "7d2b1c00-0000-4000-8000-00000000cafe"};
  f.devices["sdb1"] = {"sdb", int64_t{31'910'000'000}, {}, {}, "4a2b-19c0", "7d2b1c00-01"};
  f.devices["sdb2"] = {"sdb", int64_t{4'000'000}, {}, {}, "0123-4567", "7d2b1c00-02"};
  f.devices["sdc"] = {"", int64_t{1'000'000}, {}, {}, {}, {}};
  f.devices["sdc1"] = {"sdc", int64_t{900'000}, {}, {}, {}, {}};
  f.devices["sdd1"] = {"", int64_t{900'000}, {}, {}, {}, {}};
  // The slaves stand in reverse order on purpose: the expected stores sdc1, sdd1 come out right
  // only when the result is sorted.
  f.devices["md0"] = {"", int64_t{2'000'000}, {}, {"sdd1", "sdc1"}, {}, {}};
  f.devices["md0p1"] = {"md0", int64_t{1'900'000}, {}, {}, "md-fs", {}};
  // /home is mounted from /dev/mapper/vg-home, and only this alias links that name to dm-1; the
  // lookups that expect dm-1 depend on it.
  f.aliases["mapper/vg-home"] = "dm-1";

  // The order of these calls is the mount order, and eject's unmount order is checked against it:
  // sdb2 comes after sdb1 here, so it must be unmounted first. The last argument of the bind mount
  // is the folder of the file system that is mounted; being a sub-folder, it keeps
  // /srv/photos-bind from counting as a whole volume.
  f.mount("/", "nvme0n1p2")
      .mount("/home", "dm-1", "ext4", "/dev/mapper/vg-home")
      .mount("/media/alice/CARD", "sdb1", "vfat")
      .mount("/media/alice/EXTRA", "sdb2", "exfat")
      .mount("/srv/raid", "md0p1")
      .mount("/srv/photos-bind", "nvme0n1p2", "ext4", "/dev/nvme0n1p2", "/srv/photos")
      .mount("/mnt/nas", std::nullopt, "nfs4", "nas.Local:/export/photos")
      .mount("/mnt/share", std::nullopt, "cifs", "//alice@FileServer/My Share")
      .mount("/mnt/ssh", std::nullopt, "fuse.sshfs", "bob@host.example:/data")
      .mount("/tmp", std::nullopt, "tmpfs", "tmpfs")
      .mount("/var/lib/overlay", std::nullopt, "overlay", "overlay");
  return f;
}

TEST(DiskInfo, NameDevicePathAndMountPointDescribeTheSamePartition) {
  auto facts = laptop();
  // A partition's answer is drawn from two devices: sdb1 has no media name of its own, so
  // "MediaName" comes from sdb, while the size and both UUIDs are those of sdb1.
  nlohmann::json card = {{"DeviceIdentifier", "sdb1"},
                         {"ParentWholeDisk", "sdb"},
                         {"VolumeUUID", "4A2B-19C0"},
                         {"MediaName", "Generic STORAGE DEVICE"},
                         {"Size", int64_t{31'910'000'000}},
                         {"DiskUUID", "7D2B1C00-01"}};
  for (const char* name : {"sdb1", "/dev/sdb1", "/media/alice/CARD"}) {
    auto props = info(name, facts);
    ASSERT_TRUE(props) << name;
    EXPECT_EQ(*props, card) << name;
  }
  EXPECT_EQ(volumeUUID("/media/alice/CARD", facts), "4A2B-19C0");

  // A folder on the card, or a bind mount of a folder, is not the volume: same
  // device, no volume UUID.
  for (const char* path : {"/media/alice/CARD/DCIM", "/srv/photos-bind"}) {
    auto props = info(path, facts);
    ASSERT_TRUE(props) << path;
    EXPECT_FALSE(props->contains("VolumeUUID")) << path;
    EXPECT_FALSE(volumeUUID(path, facts)) << path;
  }
  // The loop above has already asserted that info() answers for this path, so the optional can be
  // dereferenced here.
  EXPECT_EQ((*info("/media/alice/CARD/DCIM", facts))["DeviceIdentifier"], "sdb1");

  // A whole disk has its table's UUID and no volume UUID.
  EXPECT_EQ(*info("sdb", facts), nlohmann::json({{"DeviceIdentifier", "sdb"},
                                                 {"ParentWholeDisk", "sdb"},
                                                 {"MediaName", "Generic STORAGE DEVICE"},
                                                 {"Size", int64_t{31'914'983'424}},
                                                 {"DiskUUID", "7D2B1C00-0000-4000-8000-00000000CAFE"}}));

  // Other names below /dev are resolved to the kernel name.
  EXPECT_EQ((*info("/dev/mapper/vg-home", facts))["DeviceIdentifier"], "dm-1");
}

TEST(DiskInfo, NothingWithoutABlockDevice) {
  auto facts = laptop();
  // A name without a leading slash or below /dev is looked up as a device, and sdz and sdz9 are
  // not in the table. The other paths do lie on a mount, but one without a block device behind it;
  // they must not fall back to the root file system's disk.
  for (const char* name : {"sdz", "/dev/sdz9", "/mnt/nas/photos", "/tmp/x", "/var/lib/overlay", ""}) {
    EXPECT_FALSE(info(name, facts)) << name;
    EXPECT_FALSE(volumeUUID(name, facts)) << name;
  }
  // With no mounts, not even "/", no file system holds the path, so there is no device to
  // describe.
  FakeDiskFacts nothingMounted;
  EXPECT_FALSE(info("/media/alice/CARD", nothingMounted));
}

TEST(DiskInfo, PhysicalStoresAreTheDevicesUnderAStack) {
  auto facts = laptop();
  struct Case {
    const char* device;
    std::optional<std::vector<std::string>> stores;
  } cases[] = {
      {"dm-1", std::vector<std::string>{"nvme0n1p3"}},      // LV on LUKS on a partition
      {"dm-0", std::vector<std::string>{"nvme0n1p3"}},
      {"md0", std::vector<std::string>{"sdc1", "sdd1"}},    // sorted
      {"md0p1", std::vector<std::string>{"sdc1", "sdd1"}},  // a partition of the mirror
      {"sdb1", std::nullopt},                               // plain partitions and disks
      {"sdb", std::nullopt},
      {"nvme0n1p3", std::nullopt},
      {"sdz", std::nullopt},
  };
  // The walk for dm-1 goes to dm-0 and on to nvme0n1p3, which has no slaves and so is the one
  // store. md0p1 lists no slaves itself; its stores are found only through its whole disk md0. A
  // plain partition also ends at once, but nothing was stacked, so it gives nothing rather than
  // itself.
  for (const auto& c : cases) EXPECT_EQ(apfsPhysicalStores(c.device, facts), c.stores) << c.device;

  EXPECT_EQ((*info("/home", facts))["APFSPhysicalStores"],
            nlohmann::json::parse(R"([{"APFSPhysicalStore":"nvme0n1p3"}])"));
  EXPECT_FALSE(info("/media/alice/CARD", facts)->contains("APFSPhysicalStores"));

  // Devices stacked on each other in a loop end the walk without a store.
  facts.devices["dm-5"] = {"", {}, {}, {"dm-6"}, {}, {}};
  // Each of the two has a slave, so neither can count as a store, and a walk that did not notice
  // it had been at dm-5 before would never end.
  facts.devices["dm-6"] = {"", {}, {}, {"dm-5"}, {}, {}};
  EXPECT_FALSE(apfsPhysicalStores("dm-5", facts));
}

TEST(DiskInfo, MountSourceNamesTheDeviceOrTheServer) {
  auto facts = laptop();
  struct Case {
    const char* path;
    std::optional<std::string> source;
  } cases[] = {
      {"/etc/hosts", "/dev/nvme0n1p2"},
      {"/home/alice/Pictures", "/dev/dm-1"},
      {"/media/alice/CARD/DCIM", "/dev/sdb1"},
      {"/mnt/nas/2024", "nas.Local:/export/photos"},
      {"/mnt/share/x", "//alice@FileServer/My"},  // the first word, as the mount source is split at blanks
      {"/mnt/ssh", "bob@host.example:/data"},
      {"/tmp/x", std::nullopt},
      {"/var/lib/overlay/a", std::nullopt},
      {"relative/path", std::nullopt},
  };
  // The deepest mount point above a path decides: /home/alice/Pictures lies below both "/" and
  // "/home" and must give dm-1, while /etc/hosts has only "/". A relative path gives nothing even
  // though "/" is mounted.
  for (const auto& c : cases) EXPECT_EQ(mountSource(c.path, facts), c.source) << c.path;
  EXPECT_FALSE(mountSource("/x", FakeDiskFacts{}));
}

TEST(DiskInfo, NetworkFileSystemTypes) {
  for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "ceph",
                           "glusterfs", "afs"}) {
    EXPECT_TRUE(isNetworkFileSystem(type)) << type;
  }
  // The bare types "fuse" and "fuseblk" do not count although "fuse.sshfs" does, so a test for the
  // prefix "fuse" would be too wide.
  for (const char* type : {"ext4", "vfat", "btrfs", "tmpfs", "overlay", "fuseblk", "fuse", ""}) {
    EXPECT_FALSE(isNetworkFileSystem(type)) << type;
  }
}

TEST(DiskInfo, WholeNameAndUuidString) {
  auto facts = laptop();
  struct Case {
    const char* name;
    const char* whole;
  } cases[] = {{"sdb1", "sdb"}, {"/dev/sdb1", "sdb"}, {"sdb", "sdb"}, {"md0p1", "md0"},
               {"/dev/mapper/vg-home", "dm-1"}, {"disk12s3", "disk12s3"}, {"/dev/sdz1", "sdz1"}};
  // The whole disk comes from the device table, not from cutting digits off the name: /dev/sdz1 is
  // unknown and gives sdz1, not sdz.
  for (const auto& c : cases) EXPECT_EQ(wholeName(c.name, facts), c.whole) << c.name;

  EXPECT_EQ(uuidString("4a2b-19c0"), "4A2B-19C0");
  EXPECT_EQ(uuidString("ABC-def-9"), "ABC-DEF-9");
  EXPECT_FALSE(uuidString(""));
}

// ----- eject, with a stand-in for udisksctl -----

class EjectTest : public ::testing::Test {
 protected:
  // Writes a stand-in that logs its arguments, then runs `onUnmount` or
  // `onPowerOff` (shell text) according to its first argument.
  std::string standIn(const std::string& onUnmount, const std::string& onPowerOff) {
    // The call is logged before the branch runs, so a command that then fails, hangs or is killed
    // still shows up in calls(). A branch that does not exit by itself ends in success through the
    // final exit 0.
    std::string path = dir.write("udisksctl",
                                 "#!/bin/sh\n"
                                 "echo \"$*\" >> '" + log() + "'\n"
                                 "case \"$1\" in\n"
                                 "  unmount) " + onUnmount + " ;;\n"
                                 "  power-off) " + onPowerOff + " ;;\n"
                                 "esac\n"
                                 "exit 0\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string log() const { return dir / "calls.log"; }
  // A log that was never written reads as empty text, which is how a test sees that no command
  // ran.
  std::string calls() const { return fileio::readFile(log()).value_or(""); }

  testing::TempDir dir;
  // Each test gets a fresh fixture, so mounts that one test adds do not reach the others.
  FakeDiskFacts facts = laptop();
};

TEST_F(EjectTest, UnmountsEveryFileSystemOfTheDiskThenPowersItOff) {
  auto program = standIn("exit 0", "exit 0");
  // Only the path of CARD is given; EXTRA is found because sdb2 shares the whole disk sdb.
  EXPECT_EQ(eject("/media/alice/CARD", 30, facts, program), std::nullopt);
  // The card's other partition too, the latest mount first; nothing of other disks.
  EXPECT_EQ(calls(),
            "unmount --no-user-interaction -b /dev/sdb2\n"
            "unmount --no-user-interaction -b /dev/sdb1\n"
            "power-off --no-user-interaction -b /dev/sdb\n");
}

TEST_F(EjectTest, ReportsWhyItDidNotEject) {
  // The message goes to standard error, and the reason is that line with the exit status added. It
  // names sdb2 because that partition is unmounted first.
  const char* busy = "echo 'Error unmounting /dev/sdb2: target is busy' >&2; exit 1";
  struct Case {
    const char* onUnmount;
    const char* onPowerOff;
    double timeout;
    const char* reason;
    bool poweredOff;  // whether power-off was asked for
  } cases[] = {
      {busy, "exit 0", 30, "Error unmounting /dev/sdb2: target is busy (exit 1)", false},
      {"exit 4", "exit 0", 30, "refused (exit 4)", false},
      {"exec sleep 60", "exit 0", 1.5, "unmount timed out", false},
      {"exit 0", "exec sleep 60", 1.5, "eject timed out", true},
      {"exit 0", "printf '\\n  Error powering off drive: not hot-pluggable  \\nmore\\n' >&2; exit 1", 30,
       "Error powering off drive: not hot-pluggable (exit 1)", true},
      {"exit 0", "kill -9 $$", 30, "refused (signal 9)", true},
  };
  for (const auto& c : cases) {
    ::unlink(log().c_str());
    auto program = standIn(c.onUnmount, c.onPowerOff);
    // For the power-off that prints a blank line, an indented message and "more", the reason is
    // the first line with text, trimmed. The two sleeping cases must return after about 1.5
    // seconds, not 60; exec makes the sleep take the place of the shell.
    EXPECT_EQ(eject("/media/alice/CARD", c.timeout, facts, program), c.reason) << c.reason;
    EXPECT_EQ(calls().find("power-off") != std::string::npos, c.poweredOff) << c.reason;
  }
}

TEST_F(EjectTest, OnlyTheMountPointOfARemovableDiskIsEjected) {
  auto program = standIn("exit 0", "exit 0");
  // A folder on a disk, a network or memory file system, nothing at all.
  for (const char* volume : {"/media/alice/CARD/DCIM", "/srv/photos-bind/x", "/mnt/nas", "/tmp", ""}) {
    // Lying on a disk is not enough: /media/alice/CARD/DCIM is held by sdb1 but is not a mount
    // point, so it must not eject the card. The reason repeats the path as given.
    EXPECT_EQ(eject(volume, 30, facts, program), "no disk mounted at " + std::string(volume));
  }
  EXPECT_EQ(eject("/media/alice/CARD", 30, FakeDiskFacts{}, program),
            "no disk mounted at /media/alice/CARD");
  // A volume on the system's own disk: its other file systems stay mounted.
  facts.mount("/media/alice/DATA", "nvme0n1p3");
  // The refusal is decided on the whole disk: nvme0n1p3 belongs to nvme0n1, whose other partition
  // nvme0n1p2 is mounted at "/".
  EXPECT_EQ(eject("/media/alice/DATA", 30, facts, program),
            "refused: /dev/nvme0n1 holds the root file system");
  EXPECT_EQ(calls(), "");  // nothing was run
}

TEST_F(EjectTest, MissingProgramIsNamed) {
  // The name has no slash, so it is searched for in PATH and must not exist there; the reason
  // shows the given name, not "udisksctl".
  EXPECT_EQ(eject("/media/alice/CARD", 30, facts, "quietframe-no-udisksctl"),
            "quietframe-no-udisksctl not found (install udisks2 to eject)");
}

TEST(DiskInfoPrograms, EnvironmentChoosesTheUdisksProgram) {
  {
    testing::ScopedEnv program("QUIETFRAME_UDISKSCTL", std::string("/opt/stand-in"));
    EXPECT_EQ(udisksctlProgram(), "/opt/stand-in");
  }
  testing::ScopedEnv empty("QUIETFRAME_UDISKSCTL", std::string(""));
  EXPECT_EQ(udisksctlProgram(), "udisksctl");
}

TEST(DiskInfoPrograms, OpenURLPassesTheURLAsOneArgument) {
  testing::TempDir dir;
  std::string out = dir / "args";
  // The script writes the number of its arguments and then each one, all ended by "|". It writes
  // to a temporary name and renames it, so the polling loop below cannot read a half-written file.
  std::string program = dir.write("opener", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + out + ".tmp'\n"
                                            "mv '" + out + ".tmp' '" + out + "'\n");
  ::chmod(program.c_str(), 0755);

  // The blank, "&", "$(...)" and ";" would split or change the URL if a shell or word splitting
  // came between; a count of 1 and the unchanged text show that neither did.
  std::string url = "https://example.com/a b?x=1&y=$(touch pwned);z";
  EXPECT_TRUE(openURL(url, program));
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // openURL does not wait for the program, so the output may appear after it returns. If it does
  // not appear within 30 seconds, the loop ends and the comparison below fails instead of the test
  // hanging.
  while (!fileio::exists(out) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(fileio::readFile(out).value_or(""), "1|" + url + "|");

  // The program exists and can run, so false here can only come from refusing the text itself.
  EXPECT_FALSE(openURL("--help", program));
  EXPECT_FALSE(openURL("", program));
  // Although openURL does not wait for the program to finish, a program that cannot be started
  // must still be reported to the caller.
  EXPECT_FALSE(openURL("https://example.com", dir / "no-such-opener"));
}

}  // namespace
}  // namespace qf::DiskInfo
