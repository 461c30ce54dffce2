// FileDigests: a file's quick key and whole-file SHA-256 (QuickKey) from one
// reading of it, for callers that need both of every file (the manifest's
// rebuild from the archive, the second read of a card file before it is
// deleted): the key's head and tail are taken from the pieces the digest
// reads, instead of opening and reading the file again.
//
// Stateless; thread-safe (each thread reads into a buffer of its own).
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/result.h"

namespace qf::FileDigests {

struct Digests {
  std::string quickKey;  // QuickKey::compute(path, size)
  std::string sha256;    // QuickKey::fullHash(path)
};

// Both digests of the file at `path`, announced as `size` bytes (which
// decides the key's tail, as for QuickKey::compute). Fails when the file
// cannot be opened or read, naming it.
Result<Digests> read(const std::string& path, int64_t size);

// What readFromDevice leaves in the page cache of the file it read.
enum class AfterRead {
  dropPages,  // nothing: a later read goes to the device again
  keepPages,  // the pages just read from the device, for a later read of
              // the same bytes (any write through this computer since shows
              // in them)
};

// read() from the device: what this computer keeps of the file in memory is
// dropped before it is read (DeviceCache::drop: its pages, and those of the
// block device a FUSE file system reads it through), so the bytes come from
// the card or disk again and not from an earlier read kept in memory, whose
// one wrong bit would be read back as the truth. Its own pages are dropped
// again after it unless `after` keeps them. For the read before a file
// leaves its source. Fails as read() does, and when the file is not a
// regular file or what is kept of it cannot be dropped (the read would not
// come from the device).
Result<Digests> readFromDevice(const std::string& path, int64_t size, AfterRead after = AfterRead::dropPages);

}  // namespace qf::FileDigests
