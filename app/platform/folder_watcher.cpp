/*
 * Turns inotify events from a set of folder trees into one delayed onChange call. watch() opens a
 * descriptor and adds a watch per folder, readEvents() drains it and keeps the watch table in
 * step, and changed() opens a batch. processDue() moves a due batch on to the onChange deadline,
 * and one single-shot timer serves both deadlines. Code that alters a deadline must call
 * armTimer() afterwards.
 */
#include "app/platform/folder_watcher.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>

#include <sys/inotify.h>
#include <unistd.h>

namespace qf::app {
namespace {

// IN_ONLYDIR makes adding a watch fail for a path that is not a folder.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

qint64 steadyMs() {
  static QElapsedTimer started = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return started.elapsed();
}

}  // namespace

FolderSourceWatcher::FolderSourceWatcher(std::function<qint64()> clockMs, QObject* parent)
    : QObject(parent), clock_(clockMs ? std::move(clockMs) : std::function<qint64()>(steadyMs)) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &FolderSourceWatcher::processDue);
}

FolderSourceWatcher::~FolderSourceWatcher() { stop(); }

void FolderSourceWatcher::watch(const QStringList& paths) {
  if (paths == current_) return;
  // Set before any watch is added, because fallBackToRoots() reads the roots from current_.
  current_ = paths;
  stop();
  if (paths.isEmpty()) return;
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  recursive_ = true;
  for (const QString& path : paths) {
    // addTree() can clear recursive_ midway through this loop; the remaining roots then get a
    // single watch each.
    if (recursive_) {
      addTree(path);
    } else {
      addWatch(path);
    }
  }
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &FolderSourceWatcher::readEvents);
}

void FolderSourceWatcher::stop() {
  // The notifier goes before the descriptor it listens on is closed.
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  watches_.clear();
  batchDue_.reset();
  armTimer();
}

bool FolderSourceWatcher::addWatch(const QString& folder) {
  if (testLimit_ > 0 && watches_.size() >= testLimit_) {
    errno = ENOSPC;
    return false;
  }
  const int wd = inotify_add_watch(fd_, QFile::encodeName(folder).constData(), kMask);
  if (wd < 0) return false;
  watches_.insert(wd, folder);
  return true;
}

void FolderSourceWatcher::addTree(const QString& folder) {
  if (!addWatch(folder)) {
    // Only the watch limit triggers the fallback; a folder that fails for another reason, such as
    // having just vanished, is skipped.
    if (errno == ENOSPC) fallBackToRoots();
    return;
  }
  // Symbolic links are not followed, so a link back to a parent cannot cause an endless walk.
  QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    if (!addWatch(it.next()) && errno == ENOSPC) {
      fallBackToRoots();
      return;
    }
  }
}

void FolderSourceWatcher::fallBackToRoots() {
  if (!recursive_) return;
  recursive_ = false;
  for (auto it = watches_.begin(); it != watches_.end(); ++it) inotify_rm_watch(fd_, it.key());
  watches_.clear();
  // Otherwise a test limit of 1 would refuse the second of two roots below.
  testLimit_ = 0;
  for (const QString& root : current_) addWatch(root);
}

void FolderSourceWatcher::readEvents() {
  if (fd_ < 0) return;
  alignas(inotify_event) char buffer[16384];
  bool any = false;
  // The descriptor is non-blocking, so read() fails once the queue is empty and ends the loop.
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events vary in size: len counts the name's bytes with padding, and is 0 without a name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      any = true;
      if (event->mask & IN_IGNORED) watches_.remove(event->wd);
      const bool newFolder = (event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO));
      // The whole tree is added, since subfolders may already exist inside the new folder by the
      // time its event is read.
      if (recursive_ && newFolder && event->len > 0 && watches_.contains(event->wd)) {
        addTree(watches_.value(event->wd) + "/" + QFile::decodeName(event->name));
      }
    }
  }
  if (any) changed();
}

void FolderSourceWatcher::changed() {
  // Later changes do not move an open batch's deadline.
  if (!batchDue_) batchDue_ = clock_() + kLatencyMs;
  armTimer();
}

void FolderSourceWatcher::processDue() {
  const qint64 now = clock_();
  // A change at 0 ms is delivered at 2000 and sets onChange for 5000; another at 2500 is delivered
  // at 4500 and moves it to 7500.
  if (batchDue_ && *batchDue_ <= now) {
    // Timed from when the batch was due, as a timer that woke late would.
    changeDue_ = *batchDue_ + kDebounceMs;
    batchDue_.reset();
  }
  if (changeDue_ && *changeDue_ <= now) {
    // Cleared before the call, so that a watch() made from onChange does not arm the timer for it
    // again.
    changeDue_.reset();
    if (onChange) onChange();
  }
  armTimer();
}

void FolderSourceWatcher::armTimer() {
  std::optional<qint64> next = batchDue_;
  if (changeDue_ && (!next || *changeDue_ < *next)) next = changeDue_;
  if (!next) {
    timer_.stop();
    return;
  }
  // A deadline already past would give a negative interval, so it is raised to 0.
  timer_.start(static_cast<int>(std::max<qint64>(0, *next - clock_())));
}

}  // namespace qf::app
