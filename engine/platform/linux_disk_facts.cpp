/*
 * Answers questions about mounts and block devices from the mount table, sysfs and device nodes,
 * below the roots given in SystemPaths. Lookups that start from a path or a mount go by device
 * number: deviceForNumber turns it into a kernel name, which the other methods take as their key.
 * Names are checked with knownDevice before their sysfs attributes are read. Anything missing or
 * unreadable comes back as an empty result, or as the device itself from wholeDisk.
 */
#include "engine/platform/linux_disk_facts.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>

#include "engine/core/file_io.h"
#include "engine/core/real_path.h"
#include "engine/core/trim.h"
#include "engine/platform/mount_table.h"

namespace qf::platform {
namespace {

// The first line of a small sysfs attribute, trimmed; empty when unreadable.
std::string readAttribute(const std::string& path) {
  auto text = fileio::readFile(path);
  if (!text) return "";
  return std::string(trimmed(std::string_view(*text).substr(0, text->find('\n'))));
}

// A kernel device name: one path component.
bool plainName(const std::string& name) {
  // The name is joined into sysfs paths, so a slash or ".." would lead a lookup out of
  // class/block.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::optional<std::string> nonEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

struct LinuxDiskFacts::Ids {
  std::optional<std::string> fileSystem;
  std::optional<std::string> partitionEntry;
  std::optional<std::string> partitionTable;
};

LinuxDiskFacts::LinuxDiskFacts(SystemPaths paths) : paths_(std::move(paths)) {}

std::string LinuxDiskFacts::classBlock(const std::string& device) const {
  return paths_.sysRoot + "/class/block/" + device;
}

bool LinuxDiskFacts::knownDevice(const std::string& device) const {
  return plainName(device) && fileio::exists(classBlock(device));
}

std::optional<std::string> LinuxDiskFacts::deviceForNumber(unsigned major, unsigned minor) const {
  auto real = RealPath::of(paths_.sysRoot + "/dev/block/" + std::to_string(major) + ":" +
                          std::to_string(minor));
  if (!real) return std::nullopt;
  // sysfs keeps dev/block/8:1 as a link to the device's folder, so the resolved path ends in the
  // kernel name, such as sda1.
  std::string name = fileio::lastComponent(real.value());
  if (!knownDevice(name)) return std::nullopt;
  return name;
}

std::optional<MountFacts> LinuxDiskFacts::mountOf(const std::string& path) const {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::string real = RealPath::orStandardized(path);
  const auto table = mountTablePicture(paths_.mountInfo);
  auto entry = findMount(*table, real, major(st.st_dev), minor(st.st_dev));
  if (!entry) return std::nullopt;

  return factsOf(*entry, real == entry->mountPoint);
}

std::vector<MountFacts> LinuxDiskFacts::mounts() const {
  std::vector<MountFacts> out;
  const auto table = mountTablePicture(paths_.mountInfo);
  for (const auto& entry : *table) out.push_back(factsOf(entry, false));
  return out;
}

MountFacts LinuxDiskFacts::factsOf(const MountEntry& entry, bool atMountPoint) const {
  MountFacts facts{entry.mountPoint, entry.root, entry.fsType, entry.source, std::nullopt,
                   atMountPoint};
  facts.device = deviceForNumber(entry.major, entry.minor);
  // A mount whose number sysfs does not know falls back on its source: "/dev/mapper/home" is
  // looked up as "mapper/home".
  if (!facts.device && entry.source.rfind("/dev/", 0) == 0) {
    facts.device = blockDevice(entry.source.substr(5));
  }
  return facts;
}

// Accepts a kernel name or a path relative to devRoot. Such a path, say "mapper/home", must lead
// to a block node, links followed, and the node's number is then turned into the kernel name, such
// as dm-0.
std::optional<std::string> LinuxDiskFacts::blockDevice(const std::string& name) const {
  if (knownDevice(name)) return name;
  if (name.empty() || name[0] == '/') return std::nullopt;
  std::string clean = fileio::standardize(name);
  // After clean-up a leading ".." means the name leaves devRoot: "a/../../x" becomes "../x" and is
  // refused.
  if (clean == "." || clean == ".." || clean.rfind("../", 0) == 0) return std::nullopt;
  struct stat st;
  if (::stat(fileio::join(paths_.devRoot, clean).c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
    return std::nullopt;
  }
  // st_rdev is the device the node stands for; st_dev would be the file system that holds the
  // node.
  return deviceForNumber(major(st.st_rdev), minor(st.st_rdev));
}

std::string LinuxDiskFacts::wholeDisk(const std::string& device) const {
  if (!knownDevice(device) || !fileio::exists(classBlock(device) + "/partition")) return device;
  // sysfs nests a partition's folder in its disk's, so once the class/block link is followed, ".."
  // of sda1 is sda. Dropping ".." as text before following the link would give the class/block
  // folder instead.
  auto parent = RealPath::of(classBlock(device) + "/..");
  if (!parent) return device;
  std::string name = fileio::lastComponent(parent.value());
  return knownDevice(name) ? name : device;
}

std::optional<int64_t> LinuxDiskFacts::sizeBytes(const std::string& device) const {
  if (!knownDevice(device)) return std::nullopt;
  // The size attribute counts 512-byte sectors whatever the device's own sector size.
  std::string text = readAttribute(classBlock(device) + "/size");
  int64_t sectors = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), sectors);
  // The whole text must be a number, and the limit is checked before multiplying so the product
  // cannot overflow: 2048 sectors give 1048576 bytes.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || sectors < 0 ||
      sectors > INT64_MAX / 512) {
    return std::nullopt;
  }
  return sectors * 512;
}

std::optional<std::string> LinuxDiskFacts::model(const std::string& device) const {
  if (!knownDevice(device)) return std::nullopt;
  // The device folder belongs to the disk, so a partition reports its disk's model.
  std::string dir = classBlock(wholeDisk(device)) + "/device/";
  std::string model = readAttribute(dir + "model");
  if (!model.empty()) {
    // A vendor only means something beside a model (SCSI and USB drives);
    // alone it is a bus's numeric vendor id.
    std::string vendor = readAttribute(dir + "vendor");
    return vendor.empty() ? model : vendor + " " + model;
  }
  // SD and MMC cards name themselves in "name".
  return nonEmpty(readAttribute(dir + "name"));
}

std::vector<std::string> LinuxDiskFacts::slaves(const std::string& device) const {
  std::vector<std::string> out;
  if (!knownDevice(device)) return out;
  DIR* dir = ::opendir((classBlock(device) + "/slaves").c_str());
  if (!dir) return out;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

LinuxDiskFacts::Ids LinuxDiskFacts::probe(const std::string& device) const {
  Ids ids;
  if (!knownDevice(device)) return ids;

  std::string node = paths_.devRoot + "/" + device;
  if (blkid_probe pr = blkid_new_probe_from_filename(node.c_str())) {
    blkid_probe_enable_superblocks(pr, 1);
    // Each part of the probe is told what to collect: file system UUIDs here, and below the
    // details of the partition's own entry, without which PART_ENTRY_UUID is not set.
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_UUID);
    blkid_probe_enable_partitions(pr, 1);
    blkid_probe_set_partitions_flags(pr, BLKID_PARTS_ENTRY_DETAILS);
    // A result other than 0 (nothing found, ambiguous signatures or an error) leaves the ids
    // empty. udev's data is not consulted then, since the node did open.
    if (blkid_do_safeprobe(pr) == 0) {
      auto lookup = [&](const char* name) -> std::optional<std::string> {
        const char* value = nullptr;
        if (blkid_probe_lookup_value(pr, name, &value, nullptr) != 0 || !value) return std::nullopt;
        // The value belongs to the probe, so it is copied into a string before blkid_free_probe.
        return nonEmpty(value);
      };
      ids.fileSystem = lookup("UUID");
      ids.partitionEntry = lookup("PART_ENTRY_UUID");
      ids.partitionTable = lookup("PTUUID");
    }
    blkid_free_probe(pr);
    return ids;
  }

  // The node cannot be opened (not privileged, or no medium): udev keeps the
  // results of its own probe of the device, readable by everyone.
  std::string number = readAttribute(classBlock(device) + "/dev");
  if (number.empty()) return ids;
  auto text = fileio::readFile(paths_.udevData + "/b" + number);
  if (!text) return ids;
  size_t pos = 0;
  while (pos < text->size()) {
    size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + pos, end - pos);
    auto value = [&](std::string_view key) -> std::optional<std::string> {
      // The "=" is part of the prefix, so ID_FS_UUID does not also match ID_FS_UUID_ENC.
      std::string prefix = "E:" + std::string(key) + "=";
      if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
      return nonEmpty(std::string(line.substr(prefix.size())));
    };
    if (auto v = value("ID_FS_UUID")) ids.fileSystem = v;
    if (auto v = value("ID_PART_ENTRY_UUID")) ids.partitionEntry = v;
    if (auto v = value("ID_PART_TABLE_UUID")) ids.partitionTable = v;
    pos = end + 1;
  }
  return ids;
}

std::optional<std::string> LinuxDiskFacts::fileSystemUuid(const std::string& device) const {
  return probe(device).fileSystem;
}

std::optional<std::string> LinuxDiskFacts::mediaUuid(const std::string& device) const {
  if (!knownDevice(device)) return std::nullopt;
  auto ids = probe(device);
  // A partition is identified by its entry in the table, any other device by the table it carries.
  if (fileio::exists(classBlock(device) + "/partition")) return ids.partitionEntry;
  return ids.partitionTable;
}

std::optional<std::string> LinuxDiskFacts::backingFile(const std::string& device) const {
  if (!knownDevice(device)) return std::nullopt;
  // For a partition such as loop0p1 the attribute lives under loop0, hence the step to the whole
  // disk.
  return nonEmpty(readAttribute(classBlock(wholeDisk(device)) + "/loop/backing_file"));
}

}  // namespace qf::platform

namespace qf {

const DiskFacts& liveDiskFacts() {
  // Built on first use, once even when several threads call, and kept until the program ends.
  static const platform::LinuxDiskFacts facts;
  return facts;
}

}  // namespace qf
