// The signals that ask the application to quit (SIGTERM from a log-out or
// `kill`, SIGINT from a terminal, SIGHUP when the terminal goes), turned into
// a Qt signal on the main thread, so that the application quits through its
// event loop and ends what it asked of the engine, as when the user quits.
// Without this the process just ends and every engine run it started goes on
// without it.
//
// A second signal of the same kind ends the process at once (the handler
// resets itself), for a quit that does not finish.
//
// One object per process, made on the main thread.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace qf::app {

class QuitSignals : public QObject {
  Q_OBJECT
 public:
  explicit QuitSignals(QObject* parent = nullptr);
  ~QuitSignals() override;

  // False when the signal pipe or a handler could not be set up; the
  // signals then keep their default action.
  bool installed() const { return notifier_ != nullptr; }

 signals:
  void received(int signal);

 private:
  void readPending();
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace qf::app
