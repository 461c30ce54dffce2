// MountWatcher: notices volumes being mounted and unmounted for this process
// (the kernel marks its mount table, /proc/self/mountinfo, as changed) and
// calls onChange once per change of the table's text.
//
// Main thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <functional>
#include <memory>

namespace qf::app {

class MountWatcher : public QObject {
 public:
  explicit MountWatcher(QString table = QStringLiteral("/proc/self/mountinfo"), QObject* parent = nullptr);
  ~MountWatcher() override;

  std::function<void()> onChange;

  // Reads the table again and calls onChange when its text differs from the
  // last reading (the notifier calls it; tests may too).
  void check();

 private:
  QByteArray read();

  QString table_;
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  QByteArray last_;
};

}  // namespace qf::app
