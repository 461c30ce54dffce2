// FailureDomain: which physical device (or network server) holds a path.
//
// A copy on a backup drive does not survive a disk failure when the drive is
// only another folder, partition or volume on the archive's own disk. A key
// names the hardware behind a path so that two paths can be compared: equal
// keys mean that one hardware failure takes both. Absent keys never compare
// equal.
//
// Key forms:
//   - a local volume: the keys of the physical disks under it, sorted and
//     joined by "+". A disk's key is its partition-table UUID ("DiskUUID" of
//     the whole disk), else "hw:" + its model + ":" + its size in bytes. Every
//     partition of one disk shares the disk's key; a volume on a stacked
//     device (device mapper, LVM, md RAID) carries the keys of all the disks
//     under it.
//   - "vol:" + the file-system UUID: a local volume whose disks gave no key.
//   - "net:" + the lower-cased server name: a network file system (NFS, SMB,
//     sshfs, 9p, Ceph...). Memory and overlay file systems (tmpfs, overlay)
//     have no mount source and so no key.
//
// Two paths on partitions of one disk are on one device whatever their keys
// say (sameDevice): the block-device tree shows the disk even when nothing
// names it.
//
// A file system on a loop device lies where the file the device reads lies
// (followed down through loop devices on loop devices): a drive made of an
// image file is on the disk that holds the image, two drives reading one
// image file (at two offsets, say) are on one device, and one whose image
// lies on the computer's own disk is on that disk. An image on a file system
// of no device (in memory, on an overlay) leaves the loop device to stand
// for its own hardware.
//
// Nothing here fails: a device that cannot be identified gives no key.
//
// Thread safety: resolve() is stateless. deviceKey(), deviceName() and
// sameDevice() share one process-wide cache (path text -> key or no key, and
// the whole disks under it) guarded by its own
// mutex; the system queries run outside the mutex, so two threads missing on
// one path both resolve it and the later store wins with the same value.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/disk_facts.h"
#include "engine/core/mirror_spec.h"
#include "engine/devices/disk_info.h"

namespace qf::FailureDomain {

// The two lookups resolution runs on.
struct Facts {
  // Path -> the device ("/dev/" + kernel name) or network source the file
  // system holding the path is mounted from; nothing when unknown or when the
  // file system has no device.
  std::function<std::optional<std::string>(const std::string& path)> mountSource;
  // Device name (kernel name, as after "/dev/") -> its DiskInfo properties.
  std::function<std::optional<DiskInfo::Properties>(const std::string& device)> info;
  // Path -> the file system holding it (its device number, st_dev); nothing
  // when the path cannot be examined. Empty: sameDevice compares keys only.
  std::function<std::optional<uint64_t>(const std::string& path)> fileSystem{};
  // Path -> the file the loop device under the file system holding it reads
  // (DiskInfo::backingFile); nothing when that is no loop device. Empty: no
  // loop device is followed.
  std::function<std::optional<std::string>(const std::string& path)> backingFile{};

  // The running system: DiskInfo::mountSource, DiskInfo::info, stat() and
  // DiskInfo::backingFile.
  static Facts live();
  // DiskInfo's rules over `disks`, which must outlive the returned Facts
  // (mountSource, info and backingFile).
  static Facts over(const DiskFacts& disks);
};

// The key of the hardware holding `path`, or nothing. Cached for the life of
// the process by the exact path text (a missing key is cached too), so the
// system is asked at most once per distinct text, even if the volume is
// unmounted meanwhile. Uses Facts::live() unless a test installed others.
// Thread-safe.
std::optional<std::string> deviceKey(const std::string& path);

// The key of the hardware holding `path`, worked out from `facts` afresh:
//  0. While the file system holding the path lies on a loop device
//     (Facts::backingFile), the path is that device's file instead, at most
//     eight times; the mount source below is the last file's, or, when that
//     has none (memory, overlay), the path's own.
//  1. No mount source: no key.
//  2. A mount source "/dev/<name>": the volume's properties are info(name)
//     (none: no key). Its stores are the "APFSPhysicalStore" names of its
//     "APFSPhysicalStores" list (the disks under a stacked device), else its
//     "ParentWholeDisk", else its "DeviceIdentifier". Each store stands for its
//     whole disk (the store's own "ParentWholeDisk"; the store itself when that
//     is missing); the whole disk's key is its "DiskUUID", else "hw:" +
//     "MediaName" + ":" + "Size" (0 when missing) when it has a non-empty
//     "MediaName", else nothing. The distinct keys, sorted and joined by "+",
//     are the key; with none, "vol:" + "VolumeUUID"; without that, no key.
//  3. Any other non-empty source is a network server: after a leading "//" the
//     first "/"-separated piece, else the text before the first ":" outside
//     square brackets (an IPv6 address stays whole); a user name up to the
//     last "@" is dropped. The key is "net:" + the server lower-cased.
//  4. An empty source: no key.
// Not cached; thread-safe when `facts` is.
std::optional<std::string> resolve(const std::string& path, const Facts& facts);

// The hardware holding `path`, named for the user: "/dev/" + the whole disk
// under its file system ("/dev/sdb" for a folder on /dev/sdb1; the disks
// under a stacked device joined by " + "; on a loop device, the disk under
// its file's, as resolve's step 0), or the server of a network file
// system. Nothing when the file system names no device. Cached as
// deviceKey() is. Thread-safe.
std::optional<std::string> deviceName(const std::string& path);

// True when both paths lie on one file system (Facts::fileSystem, asked
// afresh, not cached: no key is needed, so a disk that reports no id still
// counts), or the files of the loop devices under them do (step 0 of
// resolve, cached as deviceKey is), or they lie on block devices over the
// same whole disks (partitions of one disk, as the block-device tree tells,
// though the disk gives no key); otherwise only when both paths have a key
// (through deviceKey) and the keys are equal. Thread-safe.
bool sameDevice(const std::string& a, const std::string& b);

// Which backup drives share a device: with the archive (by id), and with
// one another (pairs of ids, each pair once, in the drives' order).
struct Shared {
  std::set<std::string> withArchive;
  std::vector<std::pair<std::string, std::string>> drivePairs;
};

// The one answer to "same device" for the status document, its attention
// items and the application's captions: sameDevice of each of `drives` with
// the archive, and of each two drives. Thread-safe.
Shared sharedDevices(const std::string& archive, const std::vector<MirrorSpec>& drives);

// Drives that lie on one device with one another (sameDevice), and its name.
struct OneDevice {
  std::vector<std::string> ids;       // two or more, in the drives' order
  std::optional<std::string> device;  // deviceName() of the first one's root
};

// The drives of `drives` grouped by device: each joins the group of the
// first earlier drive it shares a device with. Only groups of two or more,
// in the order of their first drives. Thread-safe.
std::vector<OneDevice> drivesOnOneDevice(const std::vector<MirrorSpec>& drives);

// For tests: empties the cache and makes deviceKey() use `facts` from now on
// (the running system when nothing is given). Thread-safe.
void resetForTesting(std::optional<Facts> facts = std::nullopt);

}  // namespace qf::FailureDomain
