/*
 * Tells whether a process runs one of the given programs by comparing the target of its /proc exe
 * link with each program's canonical path.
 */
#include "app/core/process_identity.h"

#include <QFileInfo>

namespace qf::app::ProcessIdentity {

bool runsProgram(qint64 pid, const QStringList& programs) {
  if (pid <= 0) return false;
  const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
  if (exe.isEmpty()) return false;
  for (const QString& program : programs) {
    const QString resolved = QFileInfo(program).canonicalFilePath();
    // A program that does not exist resolves to an empty path and matches nothing.
    if (!resolved.isEmpty() && resolved == exe) return true;
  }
  return false;
}

}  // namespace qf::app::ProcessIdentity
