// DiskFacts: the questions DiskInfo asks the system about mounts and block
// devices, behind one narrow interface so that DiskInfo's rules can run on
// prepared answers. The live answers come from the mount table, sysfs and
// libblkid (engine/platform/linux_disk_facts.h); tests use an in-memory fake
// (tests/fakes/fake_disk_facts.h).
//
// Devices are named by their kernel name as sysfs knows it ("sdb1", "sdb",
// "nvme0n1p2", "mmcblk0p1", "dm-0", "loop3"); the device node is "/dev/" plus
// that name.
//
// Implementations keep no mutable state: every operation may be called from
// any thread at the same time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qf {

// One mounted file system, as the mount table describes it.
struct MountFacts {
  std::string mountPoint;                // where it is mounted ("/media/alice/CARD")
  std::string root;                      // the folder of the file system mounted there; "/" for all of it
  std::string fsType;                    // "vfat", "ext4", "nfs4", "fuse.sshfs", "tmpfs", ...
  std::string source;                    // the mount source as written ("/dev/sdb1", "server:/export", "tmpfs")
  std::optional<std::string> device;     // kernel name of the block device behind it; none for network,
                                         // memory and other device-less file systems
  bool atMountPoint = false;             // (mountOf only) the asked path is the mount point itself
};

class DiskFacts {
 public:
  virtual ~DiskFacts() = default;

  // The mounted file system holding `path`: the mount whose device number is
  // the path's and whose mount point is the longest prefix of the path
  // (symbolic links resolved); nothing when the path does not exist.
  virtual std::optional<MountFacts> mountOf(const std::string& path) const = 0;

  // Every mounted file system, in mount-table order (atMountPoint false).
  virtual std::vector<MountFacts> mounts() const = 0;

  // The kernel name of the block device called `name`: a kernel name ("sdb1")
  // or a name below /dev ("mapper/vg-home", "disk/by-uuid/..."). Nothing when
  // no such block device exists.
  virtual std::optional<std::string> blockDevice(const std::string& name) const = 0;

  // The whole disk a partition belongs to ("sdb1" -> "sdb", "nvme0n1p2" ->
  // "nvme0n1"); a whole disk, or a name that is not known, gives itself.
  virtual std::string wholeDisk(const std::string& device) const = 0;

  // Size in bytes; nothing when unknown.
  virtual std::optional<int64_t> sizeBytes(const std::string& device) const = 0;

  // The drive's vendor and model (of the whole disk, for a partition), trimmed
  // and joined by one blank; nothing when the drive reports neither.
  virtual std::optional<std::string> model(const std::string& device) const = 0;

  // The devices a stacked device (device mapper, LVM, md RAID) is built on,
  // sorted by name; empty for a plain disk or partition.
  virtual std::vector<std::string> slaves(const std::string& device) const = 0;

  // The UUID of the file system on the device, as its superblock gives it
  // ("1b4e28ba-2fa1-11d2-883f-b9a761bde3fb", "4A2B-19C0"); nothing without one.
  virtual std::optional<std::string> fileSystemUuid(const std::string& device) const = 0;

  // The UUID of the medium itself: the partition's entry UUID for a
  // partition, the partition table's UUID for a whole disk; nothing without one.
  virtual std::optional<std::string> mediaUuid(const std::string& device) const = 0;

  // The file a loop device reads its blocks from, as the kernel names it
  // ("/srv/images/drive.img"; for a partition of a loop device, its disk's
  // file); nothing for any other device.
  virtual std::optional<std::string> backingFile(const std::string& device) const = 0;
};

// The facts of the running system (one process-wide immutable object, a
// platform::LinuxDiskFacts, defined with it among the system adapters).
const DiskFacts& liveDiskFacts();

}  // namespace qf
