#include "engine/core/device_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "engine/core/file_io.h"

namespace qf::DeviceCache {
namespace {

// statfs(2)'s f_type of every FUSE file system, over a block device or not.
constexpr long fuseMagic = 0x65735546;

std::string numbers(dev_t dev) { return std::to_string(major(dev)) + ":" + std::to_string(minor(dev)); }

// The node of the block device numbered `dev`, by the name sysfs gives it
// ("DEVNAME=sdb1" -> "/dev/sdb1"), when that node is this device.
std::optional<std::string> nodeOf(dev_t dev) {
  std::ifstream uevent("/sys/dev/block/" + numbers(dev) + "/uevent");
  std::string line;
  while (std::getline(uevent, line)) {
    if (line.rfind("DEVNAME=", 0) != 0) continue;
    const std::string node = "/dev/" + line.substr(8);
    struct stat st {};
    if (::stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev) return node;
  }
  return std::nullopt;
}

// The block device below a FUSE file system whose files carry the device
// number `dev`: a FUSE mount over a block device gives its files that
// device's number; any other FUSE mount an anonymous one (major 0).
std::optional<dev_t> blockDeviceBelow(int fd, dev_t dev) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0 || static_cast<long>(fs.f_type) != fuseMagic) return std::nullopt;
  if (major(dev) == 0) return std::nullopt;
  return dev;
}

// Why a read through the cache of the block device `node` cannot reach it,
// when the node cannot be opened for the error `failed`.
std::string notOpened(const std::string& node, int failed) {
  return "its file system reads " + node +
         " through a cache of its own, which this user may not open to empty it: " + std::strerror(failed);
}

// Flushes and drops the page cache of the block device `node`; an IoError
// saying why not.
Status<IoError> dropDevice(const std::string& node, const std::string& path) {
  fileio::UniqueFd device(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
  if (device.get() < 0) {
    const int failed = errno;
    return IoError{failed, path + ": " + notOpened(node, failed)};
  }
  if (::fsync(device.get()) != 0) return lastIoError("flush " + node + " (below " + path + ")");
  if (const int failed = ::posix_fadvise(device.get(), 0, 0, POSIX_FADV_DONTNEED); failed != 0) {
    errno = failed;
    return lastIoError("drop the cached pages of " + node + " (below " + path + ")");
  }
  return Done{};
}

}  // namespace

std::optional<std::string> deviceBelow(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const auto dev = blockDeviceBelow(fd, st.st_dev);
  if (!dev) return std::nullopt;
  // A device with no node of its own cannot be reached: its number stands
  // in for the node, so that the open below fails and says so.
  return nodeOf(*dev).value_or("/dev/block/" + numbers(*dev));
}

Status<IoError> dropFilePages(int fd, const std::string& path) {
  if (const int failed = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); failed != 0) {
    errno = failed;
    return lastIoError("drop the cached pages of " + path);
  }
  return Done{};
}

Status<IoError> drop(int fd, const std::string& path) {
  if (const auto node = deviceBelow(fd)) {
    if (auto dropped = dropDevice(*node, path); !dropped) return dropped;
  }
  return dropFilePages(fd, path);
}

std::optional<std::string> whyNotReached(const std::string& folder) {
  fileio::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  if (fd.get() < 0) return lastIoError("open " + folder).describe();
  const auto node = deviceBelow(fd.get());
  if (!node) return std::nullopt;
  fileio::UniqueFd device(::open(node->c_str(), O_RDONLY | O_CLOEXEC));
  if (device.get() >= 0) return std::nullopt;
  return notOpened(*node, errno);
}

}  // namespace qf::DeviceCache
