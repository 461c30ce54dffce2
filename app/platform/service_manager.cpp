#include "app/platform/service_manager.h"

#include <QProcess>

namespace qf::app {

void SystemctlManager::run(const QStringList& args) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(program_, QStringList{QStringLiteral("--user")} + args);
  if (!process.waitForStarted()) return;
  process.waitForFinished(-1);
}

}  // namespace qf::app
