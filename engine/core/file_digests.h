// FileDigests: a file's quick key and whole-file SHA-256 (QuickKey) from one
// reading of it, for callers that need both of every file (the manifest's
// rebuild from the archive): the key's head and tail are taken from the
// pieces the digest reads, instead of opening and reading the file again.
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

}  // namespace qf::FileDigests
