/*
 * Answers questions about disks and volumes from a DiskFacts value, and runs outside programs to
 * eject a disk or open a URL. The work is done in functions that take the facts or the program as
 * arguments; short forms beside them fill in the live ones. A path or device name is first turned
 * into a device, either by locate or through the mount that holds the path. Device names travel
 * without "/dev/", which is put back where a program or a caller needs a full path. Most answers
 * are optional: a missing fact gives nothing rather than an error.
 */
#include "engine/devices/disk_info.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "engine/core/trim.h"
#include "engine/platform/child_process.h"
#include "engine/platform/linux_disk_facts.h"
#include "engine/platform/notifier.h"

namespace qf::DiskInfo {
namespace {

constexpr std::string_view kDevPrefix = "/dev/";

// "sda1" and "/dev/sda1" name a device, "/media/card" is a path to look up among the mounts. An
// empty string would count as a device, so locate turns it away beforehand.
bool namesDevice(const std::string& pathOrName) {
  return pathOrName[0] != '/' || pathOrName.rfind(kDevPrefix, 0) == 0;
}

std::string withoutDev(const std::string& name) {
  return name.rfind(kDevPrefix, 0) == 0 ? name.substr(kDevPrefix.size()) : name;
}

// A variable that is set but empty counts as not set, so the fallback is used.
std::string programFromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value && *value ? value : fallback;
}

// A negative time gives a deadline of now, and so does NaN: the negated comparison catches it,
// where a test for seconds <= 0 would let it through.
std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
  // A day stands for "practically never"; it also keeps the sum from overflowing.
  if (!(seconds > 0)) seconds = 0;
  seconds = std::min(seconds, 86400.0);
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}

// Why one udisksctl run failed, or nothing when it succeeded.
std::optional<std::string> failureOf(const platform::ChildOutcome& outcome,
                                     const std::string& program, const char* timedOut) {
  using End = platform::ChildOutcome::End;
  // The meaning of outcome.code depends on the end: an errno value when the program did not start,
  // otherwise the exit status or the signal number.
  switch (outcome.end) {
    case End::NotStarted:
      if (outcome.code == ENOENT) return program + " not found (install udisks2 to eject)";
      return "cannot start " + program + ": " + std::strerror(outcome.code);
    case End::TimedOut:
      return std::string(timedOut);
    case End::Exited:
    case End::Signalled:
      break;
  }
  if (outcome.end == End::Exited && outcome.code == 0) return std::nullopt;

  std::string code = outcome.end == End::Exited ? "exit " + std::to_string(outcome.code)
                                                : "signal " + std::to_string(outcome.code);
  // The first line that says something: udisksctl reports one error per run.
  std::string_view text = outcome.errorOutput;
  // Blank lines are skipped: "\nError: busy\n" with exit status 1 gives "Error: busy (exit 1)".
  // Output with no text at all falls through to "refused (exit 1)". The break ends the loop at a
  // last line that has no newline.
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string line(trimmed(text.substr(0, end)));
    if (!line.empty()) return line + " (" + code + ")";
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return "refused (" + code + ")";
}

}  // namespace

const DiskFacts& liveFacts() { return qf::liveDiskFacts(); }

// Only upper-cases ASCII letters, whatever the locale, so that the same identifier compares equal
// in either spelling: "1a2b-3c4d" becomes "1A2B-3C4D". The form is not checked, since volume
// identifiers are not all full UUIDs.
std::optional<std::string> uuidString(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool isNetworkFileSystem(std::string_view fsType) {
  // The match is exact, so a FUSE type needs its "fuse." prefix here. The array's length must
  // follow the list: too small does not compile, and too large adds empty names that would match
  // an empty type.
  static constexpr std::array<std::string_view, 20> kNetwork = {
      "nfs",       "nfs4",        "cifs",     "smb3",           "smbfs",
      "ncpfs",     "9p",          "ceph",     "fuse.ceph",      "glusterfs",
      "fuse.glusterfs", "afs",    "coda",     "lustre",         "fuse.sshfs",
      "sshfs",     "davfs",       "fuse.davfs2", "fuse.rclone", "fuse.s3fs"};
  return std::find(kNetwork.begin(), kNetwork.end(), fsType) != kNetwork.end();
}

// Walks down from the device through what it is built on and collects the devices at the bottom.
// For dm-0 on md0 on sda1 and sdb1 the result is sda1 and sdb1. A plain partition is built on
// nothing and gives no result. The set leaves the names sorted and without duplicates.
std::optional<std::vector<std::string>> apfsPhysicalStores(const std::string& device,
                                                           const DiskFacts& facts) {
  std::vector<std::string> stack{device};
  std::set<std::string> visited;
  std::set<std::string> stores;
  bool stacked = false;
  while (!stack.empty()) {
    std::string current = stack.back();
    stack.pop_back();
    // A device can be reached along several branches; it is expanded once, which also ends the
    // walk if the facts ever form a loop.
    if (!visited.insert(current).second) continue;
    auto below = facts.slaves(current);
    if (below.empty()) {
      // A partition of a stacked device (md0p1) is built on what its whole disk is.
      std::string whole = facts.wholeDisk(current);
      if (whole != current) below = facts.slaves(whole);
    }
    if (!below.empty()) {
      stacked = true;
      stack.insert(stack.end(), below.begin(), below.end());
    } else if (current != device) {
      // The starting device is never its own store, even when nothing lies below it.
      stores.insert(current);
    }
  }
  if (!stacked || stores.empty()) return std::nullopt;
  return std::vector<std::string>(stores.begin(), stores.end());
}

namespace {

// The device that `pathOrName` names or lies on, and whether it names the
// whole file system on it (a device, or the mount point of all of it).
struct Located {
  std::string device;
  bool wholeFileSystem = true;
};

std::optional<Located> locate(const std::string& pathOrName, const DiskFacts& facts) {
  if (pathOrName.empty()) return std::nullopt;
  std::optional<std::string> device;
  bool wholeFileSystem = true;
  if (namesDevice(pathOrName)) {
    device = facts.blockDevice(withoutDev(pathOrName));
  } else {
    auto mount = facts.mountOf(pathOrName);
    if (!mount) return std::nullopt;
    device = mount->device;
    // A plain folder on a volume, or a bind mount of one, is not the volume.
    wholeFileSystem = mount->atMountPoint && mount->root == "/";
  }
  // The mount may have no block device behind it, as with a network share; the path is then known
  // but there is no disk to describe.
  if (!device) return std::nullopt;
  return Located{*device, wholeFileSystem};
}

std::optional<std::string> volumeUuidOf(const Located& at, const DiskFacts& facts) {
  // For a folder inside a volume the device is known, but the volume's UUID would wrongly identify
  // the folder as the volume.
  if (!at.wholeFileSystem) return std::nullopt;
  auto uuid = facts.fileSystemUuid(at.device);
  return uuid ? uuidString(*uuid) : std::nullopt;
}

}  // namespace

std::optional<Properties> info(const std::string& pathOrName, const DiskFacts& facts) {
  auto at = locate(pathOrName, facts);
  if (!at) return std::nullopt;
  const std::string& device = at->device;

  Properties result = Properties::object();
  // These two keys are always present in a result; the ones below appear only when the fact is
  // known, so readers must expect them to be absent.
  result["DeviceIdentifier"] = device;
  result["ParentWholeDisk"] = facts.wholeDisk(device);
  if (auto uuid = volumeUuidOf(*at, facts)) result["VolumeUUID"] = *uuid;
  if (auto model = facts.model(device)) {
    // A model made only of blanks counts as unknown and leaves "MediaName" out.
    std::string name(trimmed(*model));
    if (!name.empty()) result["MediaName"] = name;
  }
  if (auto size = facts.sizeBytes(device)) result["Size"] = *size;
  if (auto uuid = facts.mediaUuid(device)) {
    if (auto text = uuidString(*uuid)) result["DiskUUID"] = *text;
  }
  if (auto stores = apfsPhysicalStores(device, facts)) {
    Properties list = Properties::array();
    for (const auto& store : *stores) list.push_back({{"APFSPhysicalStore", store}});
    result["APFSPhysicalStores"] = std::move(list);
  }
  return result;
}

std::optional<Properties> info(const std::string& pathOrName) {
  return info(pathOrName, liveFacts());
}

std::optional<std::string> volumeUUID(const std::string& volume, const DiskFacts& facts) {
  // info()'s "VolumeUUID", without reading the rest of the disk's facts.
  auto at = locate(volume, facts);
  return at ? volumeUuidOf(*at, facts) : std::nullopt;
}

std::optional<std::string> volumeUUID(const std::string& volume) {
  return volumeUUID(volume, liveFacts());
}

std::optional<std::string> mountSource(const std::string& path, const DiskFacts& facts) {
  auto mount = facts.mountOf(path);
  if (!mount) return std::nullopt;
  // Network mounts are handled first, as their source names a server and not a device. Only its
  // first word is kept: " nas:/photos extra" gives "nas:/photos", and a blank source gives
  // nothing.
  if (isNetworkFileSystem(mount->fsType)) {
    auto start = mount->source.find_first_not_of(" \t\n");
    if (start == std::string::npos) return std::nullopt;
    auto end = mount->source.find_first_of(" \t\n", start);
    return mount->source.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  if (mount->device) return std::string(kDevPrefix) + *mount->device;
  return std::nullopt;
}

std::optional<std::string> mountSource(const std::string& path) {
  return mountSource(path, liveFacts());
}

// Any path on the mounted volume will do, not just its mount point.
std::optional<std::string> backingFile(const std::string& path, const DiskFacts& facts) {
  auto mount = facts.mountOf(path);
  if (!mount || !mount->device) return std::nullopt;
  return facts.backingFile(*mount->device);
}

std::optional<std::string> backingFile(const std::string& path) {
  return backingFile(path, liveFacts());
}

std::string udisksctlProgram() { return programFromEnvironment("QUIETFRAME_UDISKSCTL", "udisksctl"); }

// Returns nothing on success, otherwise the reason as text. All of the disk's file systems are
// unmounted first, then the whole disk is powered off.
std::optional<std::string> eject(const std::string& volume, double timeoutSeconds,
                                 const DiskFacts& facts, const std::string& program) {
  // Only the mount point of a disk's file system names a disk to eject; a
  // plain folder must never power off the disk that happens to hold it.
  auto mount = volume.empty() ? std::nullopt : facts.mountOf(volume);
  if (!mount || !mount->device || !mount->atMountPoint) return "no disk mounted at " + volume;
  const std::string whole = facts.wholeDisk(*mount->device);

  // Every mount of the disk's file systems, the latest first so that a file
  // system mounted inside another goes before it.
  std::vector<std::string> toUnmount;
  // Mounts are matched by whole disk, so ejecting a card mounted from sdb1 also unmounts sdb2. The
  // list is finished before the first unmount runs, which lets the root check refuse with nothing
  // yet changed. A device mounted in two places is listed twice and unmounted twice.
  for (const auto& other : facts.mounts()) {
    if (!other.device || facts.wholeDisk(*other.device) != whole) continue;
    // Unmounting the system disk's other file systems one by one before the
    // root refuses would leave the system half taken apart.
    if (other.mountPoint == "/") {
      return "refused: " + std::string(kDevPrefix) + whole + " holds the root file system";
    }
    toUnmount.push_back(*other.device);
  }
  std::reverse(toUnmount.begin(), toUnmount.end());
  if (toUnmount.empty()) toUnmount.push_back(*mount->device);

  // One deadline covers all the unmounts together, and the power-off gets a fresh one: with 30
  // seconds the call can take about 60.
  auto deadline = deadlineAfter(timeoutSeconds);
  for (const auto& device : toUnmount) {
    auto outcome = platform::runChild(
        {program, "unmount", "--no-user-interaction", "-b", std::string(kDevPrefix) + device},
        deadline);
    // The first failure ends the eject with the disk still powered; file systems already unmounted
    // stay unmounted.
    if (auto failure = failureOf(outcome, program, "unmount timed out")) return failure;
  }
  auto outcome = platform::runChild(
      {program, "power-off", "--no-user-interaction", "-b", std::string(kDevPrefix) + whole},
      deadlineAfter(timeoutSeconds));
  return failureOf(outcome, program, "eject timed out");
}

std::optional<std::string> eject(const std::string& volume, double timeoutSeconds) {
  return eject(volume, timeoutSeconds, liveFacts(), udisksctlProgram());
}

bool openURL(const std::string& url, const std::string& program) {
  // A leading "-" would be read by the program as an option instead of an address.
  if (url.empty() || url[0] == '-') return false;
  return spawnDetached({program, url}).has_value();
}

bool openURL(const std::string& url) {
  return openURL(url, programFromEnvironment("QUIETFRAME_XDG_OPEN", "xdg-open"));
}

// A partition gives its disk, "/dev/sda1" becoming "sda". A name with no such device comes back
// merely without its "/dev/", so the result is never missing.
std::string wholeName(const std::string& name, const DiskFacts& facts) {
  std::string plain = withoutDev(name);
  auto device = facts.blockDevice(plain);
  return device ? facts.wholeDisk(*device) : plain;
}

std::string wholeName(const std::string& name) { return wholeName(name, liveFacts()); }

}  // namespace qf::DiskInfo
