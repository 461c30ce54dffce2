// quietframe-units DIR ENGINE: writes the mount agent's units as the package
// installs them (DIR/quietframe-mount.path and .service, for the engine at
// the absolute path ENGINE), from the same text the application writes for
// a copy that is not installed.
#include <QFile>
#include <QString>

#include <cstdio>

#include "app/platform/mount_agent.h"

using namespace qf::app;

int main(int argc, char** argv) {
  if (argc != 3 || argv[2][0] != '/') {
    std::fputs("usage: quietframe-units DIR ENGINE (the engine's absolute path)\n", stderr);
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  const std::optional<QString> service = MountAgent::installedServiceUnit(QString::fromLocal8Bit(argv[2]));
  if (!service) {
    std::fprintf(stderr, "quietframe-units: %s: a line break cannot be written into a unit\n", argv[2]);
    return 2;
  }
  for (const auto& [name, text] : {std::pair{MountAgent::kPathUnit, MountAgent::installedPathUnit()},
                                   {MountAgent::kServiceUnit, *service}}) {
    QFile file(dir + "/" + name);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
      std::fprintf(stderr, "quietframe-units: %s: %s\n", qPrintable(file.fileName()), qPrintable(file.errorString()));
      return 1;
    }
  }
  return 0;
}
