/*
 * Takes an exclusive flock on a file, waiting for it if need be, and holds it for the object's
 * lifetime; a negative fd_ means no lock.
 */
#include "app/core/advisory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace qf::app {

AdvisoryLock::AdvisoryLock(const QString& path) {
  const QByteArray name = path.toLocal8Bit();
  fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    // A signal can interrupt the wait, so only other errors give up.
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

AdvisoryLock::~AdvisoryLock() {
  // Closing the descriptor releases the lock; the file stays.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qf::app
