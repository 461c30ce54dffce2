// DriveIdentity::clash and settledRoot: where a backup drive's folder is,
// judged by what the kernel says, and the places it must keep clear of.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "engine/core/drive_identity.h"
#include "engine/core/file_io.h"
#include "engine/core/real_path.h"

namespace qf::DriveIdentity {
namespace {

constexpr const char* cardFolder = "DCIM";

// The deepest folder named DCIM that `real` is or lies inside; nothing when
// none of its components is one.
std::optional<std::string> insideDcim(const std::string& real) {
  for (std::string at = real; !at.empty() && at != "/" && at != "."; at = fileio::parentPath(at)) {
    if (fileio::lastComponent(at) == cardFolder) return at;
  }
  return std::nullopt;
}

// What keeps the file system `mount` in memory only, in words: its type
// for a memory file system, its device for one on a block device made of
// memory (zram, the RAM disk). Nothing for any other: everything on such a
// file system is gone when the computer stops.
std::optional<std::string> inMemory(const MountFacts& mount) {
  for (const char* type : {"tmpfs", "ramfs", "devtmpfs"}) {
    if (mount.fsType == type) return mount.fsType;
  }
  if (!mount.device) return std::nullopt;
  const std::string& device = *mount.device;
  const bool ramDisk = device.rfind("ram", 0) == 0 && device.size() > 3 &&
                       device.find_first_not_of("0123456789", 3) == std::string::npos;
  if (device.rfind("zram", 0) == 0 || ramDisk) return mount.fsType + " on /dev/" + device;
  return std::nullopt;
}

// One file or folder as the kernel knows it.
struct Node {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Node&) const = default;
};

std::optional<Node> nodeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Node{st.st_dev, st.st_ino};
}

// The nodes of `real` (a real form) and of each folder above it that exist,
// nearest first.
std::vector<Node> nodesUp(const std::string& real) {
  std::vector<Node> out;
  for (std::string at = real;; at = fileio::parentPath(at)) {
    if (auto node = nodeOf(at)) out.push_back(*node);
    if (at == "/" || at == "." || at.empty()) break;
  }
  return out;
}

// Where a real form lies on its file system: the file system (its block
// device, every mount of which is one file system, even a second FUSE mount
// with a device number of its own; else the device number a bind mount
// shares) and the path inside it. Seen through any mount of the same file
// system (a bind mount of a folder, a second mount of the device), one folder
// has one spot. Nothing when the mount table does not tell.
struct Spot {
  std::string fileSystem;
  std::string at;
};

std::optional<Spot> spotOf(const std::string& real, const DiskFacts& facts) {
  std::string head = real, rest;
  std::optional<Node> node;
  while (!(node = nodeOf(head))) {
    if (head == "/" || head == "." || head.empty()) return std::nullopt;
    rest = rest.empty() ? fileio::lastComponent(head) : fileio::join(fileio::lastComponent(head), rest);
    head = fileio::parentPath(head);
  }
  const auto mount = facts.mountOf(head);
  if (!mount || !RealPath::within(head, mount->mountPoint)) return std::nullopt;
  const std::string below = head.substr(mount->mountPoint == "/" ? 1 : mount->mountPoint.size());
  std::string at = fileio::standardize(mount->root + "/" + below + (rest.empty() ? "" : "/" + rest));
  const std::string fileSystem =
      mount->device ? "device " + *mount->device : "number " + std::to_string(static_cast<uint64_t>(node->device));
  return Spot{fileSystem, std::move(at)};
}

enum class Relation { none, is, inside, holds };

// How the folder `real` stands to the place `realPlace` (both real forms):
// by their text, by the nodes of each and of the folders above them, and by
// their spots on a file system.
Relation relation(const std::string& real, const std::string& realPlace, const DiskFacts& facts) {
  if (real == realPlace) return Relation::is;
  if (RealPath::within(real, realPlace)) return Relation::inside;
  if (RealPath::within(realPlace, real)) return Relation::holds;
  const std::vector<Node> mine = nodesUp(real), theirs = nodesUp(realPlace);
  const auto holdsNode = [](const std::vector<Node>& up, const Node& node) {
    return std::find(up.begin(), up.end(), node) != up.end();
  };
  // Only a folder that exists has a node of its own to compare.
  const bool mineExists = fileio::exists(real), theirsExist = fileio::exists(realPlace);
  if (mineExists && theirsExist && mine.front() == theirs.front()) return Relation::is;
  if (theirsExist && holdsNode(mine, theirs.front())) return Relation::inside;
  if (mineExists && holdsNode(theirs, mine.front())) return Relation::holds;
  const auto spot = spotOf(real, facts), placeSpot = spotOf(realPlace, facts);
  if (!spot || !placeSpot || spot->fileSystem != placeSpot->fileSystem) return Relation::none;
  if (spot->at == placeSpot->at) return Relation::is;
  if (RealPath::within(spot->at, placeSpot->at)) return Relation::inside;
  if (RealPath::within(placeSpot->at, spot->at)) return Relation::holds;
  return Relation::none;
}

}  // namespace

std::string settledRoot(const std::string& root) {
  const std::string text = fileio::standardize(root);
  const std::string real = RealPath::asFarAsItExists(root);
  if (real == text) return text;
  const auto asText = nodeOf(text), asKernel = nodeOf(real);
  if (asText && asKernel && *asText == *asKernel) return text;
  if (!asText && !asKernel && RealPath::asFarAsItExists(text) == real) return text;
  return real;
}

std::optional<std::string> clash(const std::string& root, const std::vector<Guarded>& guarded,
                                 const DiskFacts& facts) {
  const std::string real = RealPath::asFarAsItExists(root);
  for (const Guarded& place : guarded) {
    switch (relation(real, RealPath::asFarAsItExists(place.path), facts)) {
      case Relation::none: break;
      case Relation::is: return root + " is " + place.what;
      case Relation::inside: return root + " lies inside " + place.what + " " + place.path;
      case Relation::holds: return root + " holds " + place.what + " " + place.path;
    }
  }
  if (auto dcim = insideDcim(real)) {
    if (*dcim == real) return root + " is a DCIM folder, where a camera keeps its photos";
    return root + " lies inside the DCIM folder " + *dcim + ", where a camera keeps its photos";
  }
  const auto mount = facts.mountOf(real);
  if (mount && mount->atMountPoint && fileio::isDirectory(fileio::join(real, cardFolder)))
    return root + " is a card: a volume with a DCIM folder";
  if (const auto memory = mount ? inMemory(*mount) : std::nullopt)
    return root + " lies on a file system kept in memory (" + *memory +
           "): whatever is written there is gone when the computer stops";
  return std::nullopt;
}

}  // namespace qf::DriveIdentity
