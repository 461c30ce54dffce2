// MountMark: which folder a path names and on which mount, taken at one
// moment, so that a later look tells whether that mount is still there: a
// card yanked from its reader (its folder, lazily unmounted, is then a
// folder of the disk below), a reader whose file system process died (the
// folder can no longer be read), another card mounted in its place.
//
// Thread-safe: stateless free functions that read the file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qf::platform {

struct MountMark {
  uint64_t device = 0;  // the file system holding the folder (st_dev)
  uint64_t inode = 0;
  // The kernel's id of the mount, where it tells it: a file system mounted
  // again at the same folder is another mount.
  std::optional<uint64_t> mountId;
  bool operator==(const MountMark&) const = default;
};

// The mark of the folder at `path` now, links followed; nothing when it
// cannot be read (missing, not a folder, its file system gone).
std::optional<MountMark> mountMark(const std::string& path);

}  // namespace qf::platform
