// DiskInfo: facts about mounted volumes and their disks, ejecting a card, and
// opening a URL in the user's default application.
//
// A card's identity is its volume UUID (volumeUUID); the failure domains ask
// info() and mountSource() which disks and which mount source lie behind a
// folder; the card run ejects a card with eject().
//
// Every operation has a form that uses the running system and one that takes
// the DiskFacts to consult (and, for eject and openURL, the program to run),
// for tests. All operations are stateless and thread-safe; eject blocks its
// caller for at most two time-outs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/disk_facts.h"

namespace qf::DiskInfo {

// The result of info(): a JSON object holding only the keys that could be
// filled:
//   "DeviceIdentifier"   text    kernel name of the disk or partition ("sdb1")
//   "ParentWholeDisk"    text    kernel name of its whole disk ("sdb"; itself for a whole disk)
//   "VolumeUUID"         text    the file system's UUID, upper-cased
//   "MediaName"          text    the drive's vendor and model, trimmed
//   "Size"               integer bytes
//   "DiskUUID"           text    the medium's UUID (partition entry UUID of a
//                                partition, partition-table UUID of a whole disk), upper-cased
//   "APFSPhysicalStores" array   of {"APFSPhysicalStore": kernel name}: the physical
//                                devices under a stacked device (see apfsPhysicalStores)
// "IORegistryEntryName" is never set: Linux has no separate name for the medium.
using Properties = nlohmann::json;

// The facts of the running system (a process-wide immutable object).
const DiskFacts& liveFacts();

// Facts of a disk or volume. `pathOrName` names a device when it does not
// begin with "/" or begins with "/dev/" ("sdb1", "/dev/sdb1",
// "/dev/mapper/vg-home"); otherwise it is a path, and the device is the one
// the file system holding the path is mounted from. "VolumeUUID" is given for
// a device named directly, and for a path only when the path is the mount
// point of a whole file system (not a plain folder on it, not a bind mount of
// a sub-folder). Nothing when the device does not exist, or the path does not
// exist or lies on a file system with no block device (network, tmpfs,
// overlay...).
std::optional<Properties> info(const std::string& pathOrName);
std::optional<Properties> info(const std::string& pathOrName, const DiskFacts& facts);

// The "VolumeUUID" of info() for a volume's (absolute) path; nothing when it
// has none.
std::optional<std::string> volumeUUID(const std::string& volume);
std::optional<std::string> volumeUUID(const std::string& volume, const DiskFacts& facts);

// The device or server the file system holding `path` is mounted from:
// "/dev/" + kernel name for a file system on a block device ("/dev/dm-1" for
// /dev/mapper/vg-home), the mount source's first word for a network file
// system ("//server/share", "server:/export", "user@host:/path"), nothing for
// a path that does not exist and for file systems that are neither (tmpfs,
// overlay, proc...: they name no shared device).
std::optional<std::string> mountSource(const std::string& path);
std::optional<std::string> mountSource(const std::string& path, const DiskFacts& facts);

// The file behind the file system holding `path` when that file system lies
// on a loop device (DiskFacts::backingFile); nothing otherwise, and for a
// path that does not exist.
std::optional<std::string> backingFile(const std::string& path);
std::optional<std::string> backingFile(const std::string& path, const DiskFacts& facts);

// Whether a mount-table file-system type is a network file system (nfs,
// nfs4, cifs, smb3, smbfs, 9p, ceph, glusterfs, afs, fuse.sshfs, ...).
bool isNetworkFileSystem(std::string_view fsType);

// The program eject runs: $QUIETFRAME_UDISKSCTL when set and not empty, else
// "udisksctl" (searched in PATH).
std::string udisksctlProgram();

// Unmounts every mounted file system of the disk holding the volume mounted at
// `volume` ("udisksctl unmount --no-user-interaction -b /dev/<partition>" once
// per mount, the latest mount first, one time-out for them all), then powers
// the disk off ("udisksctl power-off --no-user-interaction -b /dev/<whole>",
// a second time-out). Nothing when both succeeded; otherwise the reason:
//   "no disk mounted at <volume>"   `volume` is not the mount point of a file
//                                   system on a block device
//   "unmount timed out" / "eject timed out"
//   "<udisksctl's first error line> (exit N)", or "refused (exit N)" when it
//                                   printed nothing ("(signal N)" when killed)
//   "udisksctl not found (install udisks2 to eject)" (the program's name as given)
//   "refused: /dev/<whole> holds the root file system"   nothing is run
// A refused unmount stops there: the disk is not powered off (udisks itself
// refuses to power off a disk with a file system still mounted). A program
// still running at its time-out is killed with its process group. Never a
// shell, never a password prompt.
std::optional<std::string> eject(const std::string& volume, double timeoutSeconds);
std::optional<std::string> eject(const std::string& volume, double timeoutSeconds,
                                 const DiskFacts& facts, const std::string& program);

// Opens `url` with the user's default application: starts "xdg-open <url>"
// ($QUIETFRAME_XDG_OPEN when set and not empty, or `program`) without waiting. True when the program was started. A text
// beginning with "-" is refused (false), so it can never read as an option.
bool openURL(const std::string& url);
bool openURL(const std::string& url, const std::string& program);

// The whole disk of a device name ("sdb1" and "/dev/sdb1" give "sdb"); a whole
// disk or an unknown name gives the name unchanged (without "/dev/").
std::string wholeName(const std::string& name);
std::string wholeName(const std::string& name, const DiskFacts& facts);

// `text` upper-cased; nothing when it is empty.
std::optional<std::string> uuidString(std::string_view text);

// The physical devices behind a stacked device (device mapper, LVM, md RAID,
// and partitions of those): walking the slaves from `device` (and from its
// whole disk, for a partition), each device that has no slaves of its own is
// one store. Nothing unless something was stacked and a store was found;
// otherwise the stores sorted by name. A plain disk or partition gives nothing.
std::optional<std::vector<std::string>> apfsPhysicalStores(const std::string& device,
                                                           const DiskFacts& facts);

}  // namespace qf::DiskInfo
