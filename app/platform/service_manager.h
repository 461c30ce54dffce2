// The user's service manager (systemd's user instance), reached through the
// "systemctl" program. Behind an interface so that tests can record the calls
// and make them fail.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace qf::app {

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Runs "systemctl --user" with `args` (an argument vector, never a shell
  // line) and waits for it, for a bounded time. Nothing when it succeeded;
  // else why not: the command and what it wrote on standard error, or its
  // exit status, or that it could not be started or did not end in time.
  virtual std::optional<QString> run(const QStringList& args) = 0;
};

// The real manager: the "systemctl" program found on PATH. A run that takes
// longer than `deadlineMs` is killed and reported.
class SystemctlManager : public ServiceManager {
 public:
  explicit SystemctlManager(QString program = QStringLiteral("systemctl"), int deadlineMs = 10000)
      : program_(std::move(program)), deadlineMs_(deadlineMs) {}
  std::optional<QString> run(const QStringList& args) override;

 private:
  QString program_;
  int deadlineMs_;
};

}  // namespace qf::app
