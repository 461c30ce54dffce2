// DeviceCache: what stands between a read of a file and the device that
// holds it, and the dropping of it, for the reads that must come from the
// card or the drive itself (the second read before a delete, a copy's
// read-back, the full audit).
//
// The kernel's own file systems (ext4, vfat, exfat, ...) keep what they read
// in the file's own pages, which posix_fadvise(POSIX_FADV_DONTNEED) on the
// file drops. A FUSE driver over a block device (a "fuseblk" mount:
// exfat-fuse, ntfs-3g) reads and writes that device as a file, so every byte
// it read is kept once more in the block device's page cache, where dropping
// the file's pages does not reach: the next read of the file would be
// answered from memory, a wrong bit of the first read included. Those pages
// are dropped through the device node, which only root and the members of
// its group ("disk") may open; anyone else's read cannot be made to reach the
// device, and a caller must not say it did.
//
// Stateless; thread-safe. Only clean pages can be dropped: the device is
// flushed first.
#pragma once

#include <optional>
#include <string>

#include "engine/core/result.h"

namespace qf::DeviceCache {

// The node of the block device through whose page cache the file system of
// the open file `fd` reads ("/dev/sdb1"): that of a FUSE file system over a
// block device. Nothing where the file's own pages are the only cache, or
// when `fd` cannot be looked at.
std::optional<std::string> deviceBelow(int fd);

// Drops the page cache's pages of the open file `fd` (at `path`), and no
// more; fails, naming `path`, when the kernel refuses.
Status<IoError> dropFilePages(int fd, const std::string& path);

// Drops what this computer keeps of the open file `fd` (at `path`) in
// memory: its own pages and, where its file system reads a block device,
// that device's (flushed first). Fails, naming `path` and why, when they
// cannot be dropped: a read that follows would not come from the device.
Status<IoError> drop(int fd, const std::string& path);

// Nothing when a read of the files in the folder `folder` can be made to
// come from its device (drop() can drop what lies between); otherwise why
// not, in words that name the folder's device ("its file system reads
// /dev/sdb1 through a cache of its own, which this user may not open to
// empty it: Permission denied").
std::optional<std::string> whyNotReached(const std::string& folder);

}  // namespace qf::DeviceCache
