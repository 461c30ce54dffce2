// QuickKey: the identity of one photo or video everywhere in the engine, and
// the whole-file SHA-256 that proves copies.
//
// The quick key is SHA-256 over the size as decimal text, the first 4 MiB and,
// for files above 4 MiB + 64 KiB, the last 64 KiB; written as 64 lower-case
// hex characters. Stateless; every function is thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/file_io.h"
#include "engine/core/result.h"

namespace qf::QuickKey {

inline constexpr int64_t head = 4 * 1024 * 1024;       // 0x400000
inline constexpr int64_t tail = 64 * 1024;             // 0x10000
inline constexpr int64_t copyChunk = 8 * 1024 * 1024;  // 0x800000

// The key of the file at `path`, announced as `size` bytes. The size decides
// whether a tail is read and where it starts; the head is whatever the file
// holds up to 4 MiB. Fails when the file cannot be opened, read or seeked.
Result<std::string> compute(const std::string& path, int64_t size);

// A key with the bytes it was worked out from.
struct Keyed {
  std::string key;
  std::optional<std::string> bytes;  // the whole file, when it was read whole
};

// The key of the file at `path`, as compute() gives it. A file announced as
// at most `keepUpTo` bytes (at most `head`) is read whole, once, and its bytes
// come with the key when it still holds exactly `size` bytes, so its copy
// needs no second read.
Result<Keyed> computeKeeping(const std::string& path, int64_t size, int64_t keepUpTo);

// The same framing from bytes the caller already holds: `head` is used whole,
// `tail` only when size is above the threshold. Never fails.
std::string computeFromParts(int64_t size, std::string_view head,
                             std::optional<std::string_view> tail);

// SHA-256 of the whole file, streamed in 128 KiB pieces.
Result<std::string> fullHash(const std::string& path);

// What reading a copy back from its device found.
struct ReadBack {
  // The file exists with exactly the expected size and its whole digest
  // equals the expected one (exact text comparison), read from the device.
  bool sound = false;
  // Why the read could not be made to come from the device (DeviceCache:
  // its file system keeps what it read where this user cannot drop it); the
  // copy was then not read, and `sound` is false. Empty otherwise.
  std::string notReached = {};
};

// Reads the file at `path` back from its device: whatever this computer
// keeps of it in memory (DeviceCache::drop) is dropped first, so that a sound
// answer proves what is stored. Never fails: every problem is not sound.
ReadBack readBack(const std::string& path, const std::string& expectedSha, int64_t expectedSize);

// readBack(...).sound.
bool verify(const std::string& path, const std::string& expectedSha, int64_t expectedSize);

// The same proof for a copy this process wrote through `fd` (open for
// reading too) and flushed to the device: what is kept of it in memory is
// dropped and it is read back from its start through `fd`, with no second
// open by name. Whether a path still names that file is the caller's to
// check. Never fails: every problem is not sound.
ReadBack readBackWritten(int fd, const std::string& path, const std::string& expectedSha, int64_t expectedSize);

// True for a text of exactly 64 lower-case hexadecimal characters, the only
// form a key or digest takes. Paths built from keys check this first.
bool isWellFormed(std::string_view key);

}  // namespace qf::QuickKey
