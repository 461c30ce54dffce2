#include "engine/core/quick_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"

namespace qf::QuickKey {
namespace {

inline constexpr int64_t threshold = head + tail;

// Whole-file digests read this much at a time: enough to keep the device's
// read-ahead busy, small enough that several verifying threads stay light.
inline constexpr size_t hashPiece = 1 << 20;

// How far ahead of the piece being hashed a verification asks the device to
// read: a few pieces, held in the page cache only.
inline constexpr int64_t readAheadWhileHashing = 8 << 20;

}  // namespace

Result<std::string> compute(const std::string& path, int64_t size) {
  HashingWriter h;
  h.update(std::to_string(size));
  fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return lastIoError("open " + path);
  std::vector<char> buf(static_cast<size_t>(head));
  ssize_t n = fileio::readUpTo(fd.get(), buf.data(), buf.size());
  if (n < 0) return lastIoError("read " + path);
  h.update(buf.data(), static_cast<size_t>(n));
  if (size > threshold) {
    if (::lseek(fd.get(), static_cast<off_t>(size - tail), SEEK_SET) < 0)
      return lastIoError("seek " + path);
    n = fileio::readUpTo(fd.get(), buf.data(), static_cast<size_t>(tail));
    if (n < 0) return lastIoError("read " + path);
    h.update(buf.data(), static_cast<size_t>(n));
  }
  return h.finishHex();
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

// With `readAhead` above 0, the device is kept asked for the `readAhead`
// bytes after the piece being read, so that it reads while this thread
// hashes. The window slides: once less than half of it is left ahead, the
// stretch up to a full window is asked for, so the device's queue never
// runs dry at a stretch's end and the asking costs one call per half window.
Result<std::string> hashDescriptor(int fd, const std::string& path, int64_t readAhead = 0) {
  HashingWriter h;
  std::vector<char> buf(hashPiece);
  off_t advisedTo = 0;  // the end of what the device was asked for
  for (off_t at = 0;; ) {
    const off_t wanted = at + static_cast<off_t>(hashPiece) + static_cast<off_t>(readAhead);
    if (readAhead > 0 && wanted - advisedTo > static_cast<off_t>(readAhead) / 2) {
      const off_t from = std::max(advisedTo, at);
      ::posix_fadvise(fd, from, wanted - from, POSIX_FADV_WILLNEED);
      advisedTo = wanted;
    }
    ssize_t n = fileio::readUpTo(fd, buf.data(), buf.size());
    at += n > 0 ? n : 0;
    if (n < 0) return lastIoError("read " + path);
    if (n == 0) break;
    h.update(buf.data(), static_cast<size_t>(n));
  }
  return h.finishHex();
}

}  // namespace

Result<std::string> fullHash(const std::string& path) {
  fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return lastIoError("open " + path);
  return hashDescriptor(fd.get(), path);
}

namespace {

bool checkOpened(const fileio::UniqueFd& fd, const std::string& path,
                 const std::string& expectedSha, int64_t expectedSize, int64_t readAhead) {
  if (fd.get() < 0) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return false;
  if (static_cast<int64_t>(st.st_size) != expectedSize) return false;
  auto digest = hashDescriptor(fd.get(), path, readAhead);
  return digest.ok() && digest.value() == expectedSha;
}

}  // namespace

bool verify(const std::string& path, const std::string& expectedSha, int64_t expectedSize) {
  // The size first, without opening: a path that is no longer the file (a
  // pipe, say) is answered without waiting on it.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (static_cast<int64_t>(st.st_size) != expectedSize) return false;
  return checkOpened(prepareVerify(path, 0), path, expectedSha, expectedSize, 0);
}

fileio::UniqueFd prepareVerify(const std::string& path, int64_t ahead) {
  // Without blocking: a pipe put where the file was gives no bytes rather
  // than a wait (a regular file reads as ever).
  fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fd;
  // Drop whatever the kernel still caches of this file so the digest comes
  // from the device. Only clean pages can be dropped; writers flush
  // (fdatasync) before they ask for a verification. What is asked for next
  // is read from the device again.
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  if (ahead > 0) ::posix_fadvise(fd.get(), 0, static_cast<off_t>(ahead), POSIX_FADV_WILLNEED);
  return fd;
}

bool finishVerify(fileio::UniqueFd fd, const std::string& path, const std::string& expectedSha,
                  int64_t expectedSize) {
  return checkOpened(fd, path, expectedSha, expectedSize, readAheadWhileHashing);
}

bool isWellFormed(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace qf::QuickKey
