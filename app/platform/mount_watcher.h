// MountWatcher: notices volumes being mounted and unmounted for this process
// (the kernel marks its mount table, /proc/self/mountinfo, as changed) and
// calls onChange once per change of the table's text. With onCards set, it
// also gives the cards mounted (MountTable::cards, which reads each volume:
// done on a thread of its own), once at findCards() and after each change.
//
// Main thread only (the card look-up's thread aside).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>

#include "app/platform/mount_table.h"

namespace qf::app {

class MountWatcher : public QObject {
 public:
  explicit MountWatcher(QString table = MountTable::tablePath(), QObject* parent = nullptr);
  ~MountWatcher() override;

  std::function<void()> onChange;
  std::function<void(const QList<FoundCard>&)> onCards;

  // Looks for the cards of the table as it is now (for the start).
  void findCards();

  // Reads the table again and calls onChange when its text differs from the
  // last reading (the notifier calls it; tests may too).
  void check();

 private:
  QByteArray read();

  QString table_;
  MountTable::Places places_;
  QThreadPool pool_;  // one look-up at a time; waited for by the destructor
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  QByteArray last_;
};

}  // namespace qf::app
