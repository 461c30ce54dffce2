// The user's service manager (systemd's user instance), reached through the
// "systemctl" program. Behind an interface so that tests can record the calls.
#pragma once

#include <QString>
#include <QStringList>

namespace qf::app {

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Runs "systemctl --user" with `args` (an argument vector, never a shell
  // line) and waits for it. Output is discarded; a program that cannot be
  // started or ends with a failure is ignored by every caller.
  virtual void run(const QStringList& args) = 0;
};

// The real manager: the "systemctl" program found on PATH.
class SystemctlManager : public ServiceManager {
 public:
  explicit SystemctlManager(QString program = QStringLiteral("systemctl")) : program_(std::move(program)) {}
  void run(const QStringList& args) override;

 private:
  QString program_;
};

}  // namespace qf::app
