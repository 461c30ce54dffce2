/*
 * Both functions retry flock when a signal interrupts it, so EINTR never ends an attempt; on
 * success the open descriptor itself is the lock.
 */
#include "engine/core/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace qf::FileLock {

Result<int, Refusal> take(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Refusal{false, lastIoError("open " + path)};
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    // errno is read here and for the message before close, which may overwrite it.
    const bool held = errno == EWOULDBLOCK;
    Refusal refusal{held, lastIoError("lock " + path)};
    ::close(fd);
    return refusal;
  }
  return fd;
}

int await(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  return fd;
}

}  // namespace qf::FileLock
