/*
 * Streams a source through two alternating buffers: the calling thread fills one while the crew
 * hashes and writes the other. The crew's jobs hold plain pointers into a buffer and a reference
 * to the local hash, so each round is waited for before its buffer is refilled or the function
 * returns. A failing partial keeps its own error and drops out of later rounds, while source
 * trouble fails the whole copy.
 */
#include "engine/importing/copier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"

namespace qf::Importer {

namespace {

// Gives every partial of `outs` without an error `mtime` as its modification time.
void setTimes(const std::vector<Partial*>& outs, Date mtime) {
  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[0].tv_sec = 0;
  times[1] = toTimespec(mtime);
  for (Partial* out : outs)
    if (out->error.empty() && ::futimens(out->fd, times) != 0)
      fail(*out, lastIoError("set modification time " + out->path));
}

}  // namespace

Copier::Copier() {
  for (auto& buffer : buffers_) buffer = std::make_unique_for_overwrite<char[]>(piece);
}

Result<std::string> Copier::copy(const std::string& source, int64_t size, Date mtime,
                                 const std::vector<Partial*>& outs) {
  fileio::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return lastIoError("open " + source);
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  HashingWriter hash;
  int64_t copied = 0;
  bool inFlight = false;  // the crew works on the other buffer
  ssize_t n;
  for (int turn = 0;; turn ^= 1) {
    char* data = buffers_[turn].get();
    n = fileio::readUpTo(in.get(), data, piece);
    // The wait below may change errno, and the error built after the loop needs the read's value.
    const int readErrno = errno;
    // Comes before the end-of-file check, so the last round has finished before the loop is left.
    if (inFlight) crew_.wait();
    inFlight = false;
    if (n <= 0) {
      errno = readErrno;
      break;
    }
    const size_t length = static_cast<size_t>(n);
    std::vector<std::function<void()>> jobs;
    jobs.emplace_back([&hash, data, length] { hash.update(data, length); });
    // The crew is idle here, so reading a partial's error cannot race with the job that sets it.
    for (Partial* out : outs)
      if (out->error.empty())
        jobs.emplace_back([out, data, length] {
          if (!fileio::writeAll(out->fd, data, length)) fail(*out, lastIoError("write " + out->path));
        });
    crew_.start(std::move(jobs));
    inFlight = true;
    copied += n;
  }
  if (n < 0) return lastIoError("read " + source);
  if (copied != size)
    return IoError{EIO, "copy " + source + ": " + std::to_string(copied) + " bytes copied, " +
                            std::to_string(size) + " expected"};

  // Set after the last write, since writing would move the modification time again.
  setTimes(outs, mtime);
  return hash.finishHex();
}

std::string Copier::write(std::string_view bytes, Date mtime, const std::vector<Partial*>& outs) {
  for (Partial* out : outs)
    if (out->error.empty() && !fileio::writeAll(out->fd, bytes.data(), bytes.size()))
      fail(*out, lastIoError("write " + out->path));
  setTimes(outs, mtime);
  HashingWriter hash;
  hash.update(bytes.data(), bytes.size());
  return hash.finishHex();
}

}  // namespace qf::Importer
