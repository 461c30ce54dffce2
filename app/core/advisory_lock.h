// An exclusive advisory lock (flock) on a lock file, held for the object's
// life. The engine serialises its rewrites of shared files on the same kind
// of lock, so holding it keeps an application write and an engine write from
// interleaving their read-change-write cycles. The flock calls are in
// app/platform/advisory_lock.cpp.
#pragma once

#include <QString>

namespace qf::app {

class AdvisoryLock {
 public:
  // Opens (creating, mode 0600: the state folder is its user's alone) and locks `path`, waiting as long as another
  // holder keeps it. When the file cannot be opened, nothing is held.
  explicit AdvisoryLock(const QString& path);
  ~AdvisoryLock();
  AdvisoryLock(const AdvisoryLock&) = delete;
  AdvisoryLock& operator=(const AdvisoryLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace qf::app
