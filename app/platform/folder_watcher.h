// FolderSourceWatcher: notices changes inside the watched folders (inotify,
// recursive) and, once they have been quiet for a while, calls onChange.
//
// Changes are gathered in batches: a batch opens with the first change and is
// delivered 2.0 s later with everything that arrived meanwhile. Each
// delivered batch (re)schedules onChange for 3.0 s later, so a burst of
// changes ends in one call about 5 s after it began and a folder that keeps
// changing postpones the call until it has been quiet. A queue overflow
// counts as a change. When the system's limit of watches is reached, only the
// watched folders themselves are watched (changes deeper down then go
// unnoticed).
//
// Main thread only. Time comes from an injectable clock; the watcher wakes
// itself with a timer at its next deadline, and processDue() may also be
// called directly by tests after moving the clock.
#pragma once

#include <QHash>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/watcher_controls.h"

namespace qf::app {

class FolderSourceWatcher : public QObject, public FolderWatchControl {
  Q_OBJECT

 public:
  static constexpr qint64 kLatencyMs = 2000;
  static constexpr qint64 kDebounceMs = 3000;

  // `clockMs` gives monotonic milliseconds; the default is the steady clock.
  explicit FolderSourceWatcher(std::function<qint64()> clockMs = {}, QObject* parent = nullptr);
  ~FolderSourceWatcher() override;

  // Replaces the watched set. The same list in the same order changes
  // nothing; otherwise the watches are rebuilt over the whole list (a pending
  // onChange is kept, an undelivered batch dropped). An empty list watches
  // nothing. A folder that cannot be watched is left out silently.
  void watch(const QStringList& paths) override;
  // Stops watching; the list is kept, a pending onChange too.
  void stop();

  std::function<void()> onChange;

  // Reads the events waiting on the watch (the socket notifier calls it).
  void readEvents();
  // Delivers a batch and runs onChange when their time on the clock has come.
  void processDue();

  const QStringList& current() const { return current_; }
  bool isWatching() const { return fd_ >= 0; }
  // Whether the subfolders are watched too (false after the watch limit).
  bool isRecursive() const { return recursive_; }
  // Test hook: the number of watches at which the system limit is taken as
  // reached (0: the system's own limit only).
  void setWatchLimitForTesting(int limit) { testLimit_ = limit; }

 private:
  void addTree(const QString& folder);
  bool addWatch(const QString& folder);
  void fallBackToRoots();
  void changed();
  void armTimer();

  std::function<qint64()> clock_;
  QStringList current_;
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  QHash<int, QString> watches_;
  bool recursive_ = true;
  int testLimit_ = 0;
  std::optional<qint64> batchDue_;
  std::optional<qint64> changeDue_;
  QTimer timer_;
};

}  // namespace qf::app
