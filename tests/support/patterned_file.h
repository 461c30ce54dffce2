// Large test files written quickly, whose bytes differ from one MiB to the
// next (so that pieces sent out of order or twice would show), and their
// SHA-256 read back without holding the file in memory.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"

namespace qf::testing {

// Writes `size` bytes to `path` and gives their SHA-256 (lower-case hex), or
// the empty text when the file could not be written.
inline std::string writePatternedFile(const std::string& path, int64_t size) {
  constexpr int64_t block = int64_t{1} << 20;
  const fileio::UniqueFd fd(::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return {};
  std::string bytes(static_cast<size_t>(block), '\0');
  HashingWriter hash;
  for (int64_t at = 0; at < size; at += block) {
    for (size_t i = 0; i < bytes.size(); i += 4096) {
      char tag[48];  // room for both numbers whole, as the compiler counts
      const int len = std::snprintf(tag, sizeof tag, "%lld:%zu", static_cast<long long>(at), i);
      std::memcpy(bytes.data() + i, tag, static_cast<size_t>(len) + 1);
    }
    const size_t n = static_cast<size_t>(std::min(block, size - at));
    if (!fileio::writeAll(fd.get(), bytes.data(), n)) return {};
    hash.update(bytes.data(), n);
  }
  return hash.finishHex();
}

// The SHA-256 of a file (lower-case hex); the empty text when it cannot be read.
inline std::string fileSha256(const std::string& path) {
  const fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {};
  std::vector<char> buffer(size_t{1} << 20);
  HashingWriter hash;
  ssize_t n;
  while ((n = fileio::readUpTo(fd.get(), buffer.data(), buffer.size())) > 0) {
    hash.update(buffer.data(), static_cast<size_t>(n));
  }
  return n < 0 ? std::string() : hash.finishHex();
}

}  // namespace qf::testing
