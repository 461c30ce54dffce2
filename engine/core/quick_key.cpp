#include "engine/core/quick_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/core/device_cache.h"
#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "engine/core/thread_buffer.h"

namespace qf::QuickKey {
namespace {

inline constexpr int64_t threshold = head + tail;

// Whole-file digests read this much at a time, as cat does. A read returns
// once its piece has arrived, and the kernel reads ahead meanwhile; a larger
// piece waits for all of itself, and the hashing then waits with it.
inline constexpr size_t hashPiece = 128 << 10;

}  // namespace

Result<std::string> compute(const std::string& path, int64_t size) {
  HashingWriter h;
  h.update(std::to_string(size));
  fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return lastIoError("open " + path);
  char* buf = ThreadBuffer::of<static_cast<size_t>(head)>();
  ssize_t n = fileio::readUpTo(fd.get(), buf, static_cast<size_t>(head));
  if (n < 0) return lastIoError("read " + path);
  h.update(buf, static_cast<size_t>(n));
  if (size > threshold) {
    if (::lseek(fd.get(), static_cast<off_t>(size - tail), SEEK_SET) < 0)
      return lastIoError("seek " + path);
    n = fileio::readUpTo(fd.get(), buf, static_cast<size_t>(tail));
    if (n < 0) return lastIoError("read " + path);
    h.update(buf, static_cast<size_t>(n));
  }
  return h.finishHex();
}

Result<Keyed> computeKeeping(const std::string& path, int64_t size, int64_t keepUpTo) {
  auto keyOnly = [&]() -> Result<Keyed> {
    auto key = compute(path, size);
    if (!key.ok()) return key.error();
    return Keyed{key.value(), std::nullopt};
  };
  if (size < 0 || size > std::min(keepUpTo, head)) return keyOnly();
  fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return lastIoError("open " + path);
  // One byte more than announced: a file that grew since it was listed shows.
  std::string bytes(static_cast<size_t>(size) + 1, '\0');
  const ssize_t n = fileio::readUpTo(fd.get(), bytes.data(), bytes.size());
  if (n < 0) return lastIoError("read " + path);
  if (n != size) return keyOnly();  // changed since it was listed: its copy finds out
  bytes.resize(static_cast<size_t>(n));
  std::string key = computeFromParts(size, bytes, std::nullopt);
  return Keyed{std::move(key), std::move(bytes)};
}

std::string computeFromParts(int64_t size, std::string_view headBytes,
                             std::optional<std::string_view> tailBytes) {
  HashingWriter h;
  h.update(std::to_string(size));
  h.update(headBytes);
  if (size > threshold && tailBytes) h.update(*tailBytes);
  return h.finishHex();
}

namespace {

Result<std::string> hashDescriptor(int fd, const std::string& path) {
  HashingWriter h;
  char* buf = ThreadBuffer::of<hashPiece>();
  for (;;) {
    ssize_t n = fileio::readUpTo(fd, buf, hashPiece);
    if (n < 0) return lastIoError("read " + path);
    h.update(buf, static_cast<size_t>(n));
    // A short piece is the end: readUpTo read until the file gave nothing.
    if (static_cast<size_t>(n) < hashPiece) break;
  }
  return h.finishHex();
}

// The digest of the file behind `fd` from its start, leaving its position
// alone; `length` gets the number of bytes read.
std::optional<std::string> hashFromStart(int fd, int64_t& length) {
  HashingWriter h;
  char* buf = ThreadBuffer::of<hashPiece>();
  for (length = 0;;) {
    ssize_t n = fileio::preadUpTo(fd, buf, hashPiece, static_cast<off_t>(length));
    if (n < 0) return std::nullopt;
    h.update(buf, static_cast<size_t>(n));
    length += n;
    // A short piece is the end: preadUpTo read until the file gave nothing.
    if (static_cast<size_t>(n) < hashPiece) break;
  }
  return h.finishHex();
}

}  // namespace

Result<std::string> fullHash(const std::string& path) {
  fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return lastIoError("open " + path);
  return hashDescriptor(fd.get(), path);
}

ReadBack readBack(const std::string& path, const std::string& expectedSha, int64_t expectedSize) {
  // The size first, without opening: a path that is no longer the file (a
  // pipe, say) is answered without waiting on it.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  if (static_cast<int64_t>(st.st_size) != expectedSize) return {};
  // Opened without blocking: a pipe put where the file was gives no bytes
  // rather than a wait (a regular file reads as ever).
  const fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return {};
  if (::fstat(fd.get(), &st) != 0) return {};
  // Anything but a regular file (a pipe in the copy's place) is no copy:
  // not sound, and not a device that could not be reached.
  if (!S_ISREG(st.st_mode) || static_cast<int64_t>(st.st_size) != expectedSize) return {};
  return readBackWritten(fd.get(), path, expectedSha, expectedSize);
}

bool verify(const std::string& path, const std::string& expectedSha, int64_t expectedSize) {
  return readBack(path, expectedSha, expectedSize).sound;
}

ReadBack readBackWritten(int fd, const std::string& path, const std::string& expectedSha, int64_t expectedSize) {
  if (fd < 0) return {};
  // Only clean pages can be dropped: writers flush (fdatasync) before they
  // ask for a proof.
  if (auto dropped = DeviceCache::drop(fd, path); !dropped) return {false, dropped.error().describe()};
  int64_t length = 0;
  const auto digest = hashFromStart(fd, length);
  return {digest && length == expectedSize && *digest == expectedSha};
}

bool isWellFormed(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace qf::QuickKey
