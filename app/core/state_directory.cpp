/*
 * Settles where the state directory lies, taking over a legacy folder if need be.
 */
#include "app/core/state_directory.h"

#include <QDir>
#include <QFileInfo>

namespace qf::app::StateDirectory {

QString resolve(const QString& home) {
  const QString path = home + "/.quietframe";
  QFileInfo target(path);
  // exists() follows links and is false for a dangling one, so isSymLink keeps such a link from
  // being replaced.
  if (target.exists() || target.isSymLink()) return path;
  for (const char* legacy : {"/.nimbara", "/.shotferry"}) {
    const QString old = home + legacy;
    if (!QFileInfo(old).isDir()) continue;
    QDir().rename(old, path);
    QDir(path).rename("nimbara.log", "quietframe.log");
    break;
  }
  return path;
}

}  // namespace qf::app::StateDirectory
