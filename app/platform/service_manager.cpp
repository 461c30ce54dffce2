/*
 * Runs one systemctl command to its end, blocking the caller, and turns the outcome into nothing
 * or a message that begins with the command. Failures are told apart in order: no start, no end
 * before the deadline, a bad exit. Standard error is read only for the last.
 */
#include "app/platform/service_manager.h"

#include <QProcess>

namespace qf::app {

std::optional<QString> SystemctlManager::run(const QStringList& args) {
  const QStringList all = QStringList{QStringLiteral("--user")} + args;
  const QString command = "systemctl " + all.join(' ');
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(program_, all);
  if (!process.waitForStarted()) return command + ": " + process.errorString();
  if (!process.waitForFinished(deadlineMs_)) {
    // The second wait reaps the killed process before the QProcess goes out of scope.
    process.kill();
    process.waitForFinished(1000);
    return command + ": no answer after " + QString::number(deadlineMs_ / 1000.0) + " s";
  }
  if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return std::nullopt;
  const QStringList said = QString::fromLocal8Bit(process.readAllStandardError()).trimmed().split('\n');
  // Only the last line is kept: "a\nb\n" gives "b". Splitting an empty text still yields one item,
  // so last() is valid.
  const QString why = said.last().trimmed();
  if (!why.isEmpty()) return command + ": " + why;
  if (process.exitStatus() != QProcess::NormalExit) return command + ": ended by a signal";
  return command + ": exit status " + QString::number(process.exitCode());
}

}  // namespace qf::app
