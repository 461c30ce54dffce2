#include "engine/core/file_digests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/core/device_cache.h"
#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "engine/core/quick_key.h"
#include "engine/core/thread_buffer.h"

namespace qf::FileDigests {
namespace {

// Read as QuickKey's whole-file digest reads: a piece at a time, as cat does.
inline constexpr size_t piece = 128 << 10;

// Feeds `h` the part of the bytes [at, at + n) held at `bytes` that falls in
// [from, to).
void feedWithin(HashingWriter& h, const char* bytes, int64_t at, int64_t n, int64_t from, int64_t to) {
  const int64_t begin = std::max(at, from);
  const int64_t end = std::min(at + n, to);
  if (begin < end) h.update(bytes + (begin - at), static_cast<size_t>(end - begin));
}

// Both digests of what `fd` (the file at `path`) holds from where it stands.
Result<Digests> readOpen(int fd, const std::string& path, int64_t size) {
  HashingWriter whole, key;
  key.update(std::to_string(size));
  // The key reads the first 4 MiB and, for a file announced above 4 MiB +
  // 64 KiB, the 64 KiB that end at its announced size: both ranges lie in
  // the order the file is read, the head first.
  const bool tailed = size > QuickKey::head + QuickKey::tail;
  char* buf = ThreadBuffer::of<piece>();
  int64_t at = 0;
  for (;;) {
    const ssize_t n = fileio::readUpTo(fd, buf, piece);
    if (n < 0) return lastIoError("read " + path);
    if (n == 0) break;
    whole.update(buf, static_cast<size_t>(n));
    feedWithin(key, buf, at, n, 0, QuickKey::head);
    if (tailed) feedWithin(key, buf, at, n, size - QuickKey::tail, size);
    at += n;
  }
  return Digests{key.finishHex(), whole.finishHex()};
}

}  // namespace

Result<Digests> read(const std::string& path, int64_t size) {
  fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return lastIoError("open " + path);
  return readOpen(fd.get(), path, size);
}

Result<Digests> readFromDevice(const std::string& path, int64_t size, AfterRead after) {
  // Opened without waiting, so that a FIFO in the file's place is refused
  // below instead of waiting for a writer.
  fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return lastIoError("open " + path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return lastIoError("stat " + path);
  if (!S_ISREG(st.st_mode)) return IoError{0, path + " is not a regular file"};
  if (auto dropped = DeviceCache::drop(fd.get(), path); !dropped) return dropped.error();
  auto digests = readOpen(fd.get(), path, size);
  if (after == AfterRead::dropPages) (void)DeviceCache::dropFilePages(fd.get(), path);
  return digests;
}

}  // namespace qf::FileDigests
