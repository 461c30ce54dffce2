// The live DiskFacts of a Linux system: mounts from the mount table (this
// process's as last pictured, mountTablePicture), device
// structure, sizes and models from sysfs, UUIDs from libblkid.
//
// UUIDs are probed with libblkid on the device node; when the node cannot be
// opened (an unprivileged user), they are read from udev's device database
// (/run/udev/data/b<major>:<minor>, keys ID_FS_UUID, ID_PART_ENTRY_UUID and
// ID_PART_TABLE_UUID), which holds the same probe's results.
//
// Every path it reads below is injectable so tests can run it on a fake sysfs
// tree and a mount-table fixture. Immutable after construction; thread-safe.
#pragma once

#include <string>

#include "engine/core/disk_facts.h"
#include "engine/platform/mount_table.h"

namespace qf::platform {

struct SystemPaths {
  std::string sysRoot = "/sys";                     // holds class/block and dev/block
  std::string devRoot = "/dev";                     // device nodes
  std::string mountInfo = "/proc/self/mountinfo";
  std::string udevData = "/run/udev/data";
};

class LinuxDiskFacts final : public DiskFacts {
 public:
  explicit LinuxDiskFacts(SystemPaths paths = {});

  std::optional<MountFacts> mountOf(const std::string& path) const override;
  std::vector<MountFacts> mounts() const override;
  std::optional<std::string> blockDevice(const std::string& name) const override;
  std::string wholeDisk(const std::string& device) const override;
  std::optional<int64_t> sizeBytes(const std::string& device) const override;
  std::optional<std::string> model(const std::string& device) const override;
  std::vector<std::string> slaves(const std::string& device) const override;
  std::optional<std::string> fileSystemUuid(const std::string& device) const override;
  std::optional<std::string> mediaUuid(const std::string& device) const override;
  // sysfs "loop/backing_file" of the device's whole disk.
  std::optional<std::string> backingFile(const std::string& device) const override;

  // The kernel name of the block device major:minor (sysfs dev/block);
  // nothing for a device number sysfs does not know (anonymous devices of
  // network and memory file systems, btrfs, ...).
  std::optional<std::string> deviceForNumber(unsigned major, unsigned minor) const;

 private:
  struct Ids;
  Ids probe(const std::string& device) const;
  // The facts of one mount-table entry, its device found by number, else by
  // the "/dev/" source.
  MountFacts factsOf(const MountEntry& entry, bool atMountPoint) const;
  std::string classBlock(const std::string& device) const;
  bool knownDevice(const std::string& device) const;

  SystemPaths paths_;
};

}  // namespace qf::platform
