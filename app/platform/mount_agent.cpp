#include "app/platform/mount_agent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

#include "app/core/engine_gateway.h"

namespace qf::app::MountAgent {
namespace {

bool hasLineBreak(const QString& text) { return text.contains('\n') || text.contains('\r'); }

// A path in a unit setting: "%" starts a specifier, so it is doubled.
QString unitPath(const QString& path) { return QString(path).replace('%', "%%"); }

// One ExecStart argument, double-quoted: backslash and quote escaped, "%"
// (specifier) and "$" (variable) doubled.
QString execArgument(const QString& arg) {
  QString out;
  for (QChar c : arg) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%' || c == '$') out += c;
    out += c;
  }
  return '"' + out + '"';
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Nothing when written; else the file and the reason.
std::optional<QString> writeFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(bytes);
    if (file.commit()) return std::nullopt;
  }
  return path + ": " + file.errorString();
}

// The unit texts with their variable parts already in unit syntax.
QString pathText(const QString& user) {
  return QStringLiteral(
             "[Unit]\n"
             "Description=Quietframe: import a card when a volume is mounted\n"
             "\n"
             "[Path]\n"
             "PathChanged=/media/%1\n"
             "PathChanged=/run/media/%1\n"
             "Unit=%2\n"
             "\n"
             "[Install]\n"
             "WantedBy=default.target\n")
      .arg(user, QString::fromLatin1(kServiceUnit));
}

QString serviceText(const QString& engine, const QString& log) {
  return QStringLiteral(
             "[Unit]\n"
             "Description=Quietframe: import the mounted cards\n"
             "\n"
             "[Service]\n"
             "Type=oneshot\n"
             "ExecStart=%1 run --auto\n"
             "StandardOutput=append:%2\n"
             "StandardError=append:%2\n")
      .arg(engine, log);
}

// The package's units, both present in `dir`.
bool installedUnitsIn(const QString& dir) {
  return !dir.isEmpty() && QFileInfo::exists(dir + "/" + kPathUnit) && QFileInfo::exists(dir + "/" + kServiceUnit);
}

// Nothing when removed (or already gone); else the file and the reason.
std::optional<QString> removeFile(const QString& path) {
  QFile file(path);
  if (!file.exists() || file.remove()) return std::nullopt;
  return path + ": " + file.errorString();
}

// Asks "is-active" (unless `ask` is false) and, when it is not, "enable
// --now"; working once the path unit is active.
SetupCheck enableWhenStopped(ServiceManager& manager, bool ask) {
  if (!ask || manager.run({"is-active", "--quiet", kPathUnit})) {
    if (const auto failed = manager.run({"enable", "--now", kPathUnit})) return {false, *failed};
    if (manager.run({"is-active", "--quiet", kPathUnit})) {
      return {false, QString::fromLatin1(kPathUnit) + " is not active after it was enabled"};
    }
  }
  return {true, std::nullopt};
}

SetupCheck ensureInstalled(const Places& places, const QByteArray& pathBytes, const QByteArray& serviceBytes,
                           ServiceManager& manager) {
  const QString pathFile = places.unitDir + "/" + kPathUnit;
  const QString serviceFile = places.unitDir + "/" + kServiceUnit;
  if (readAll(pathFile) == pathBytes && readAll(serviceFile) == serviceBytes) {
    // Disabled while its file is there, so that no link to it is left.
    if (const auto failed = manager.run({"disable", kPathUnit})) return {false, *failed};
    for (const QString& file : {serviceFile, pathFile}) {
      if (const auto failed = removeFile(file)) return {false, *failed};
    }
    if (const auto failed = manager.run({"daemon-reload"})) return {false, *failed};
  }
  return enableWhenStopped(manager, true);
}

}  // namespace

std::optional<QString> pathUnit(const Places& places) {
  if (hasLineBreak(places.user)) return std::nullopt;
  return pathText(unitPath(places.user));
}

std::optional<QString> serviceUnit(const Places& places) {
  if (hasLineBreak(places.enginePath) || hasLineBreak(places.stateDir)) return std::nullopt;
  return serviceText(execArgument(places.enginePath), unitPath(places.stateDir + "/launchd.log"));
}

QString installedPathUnit() { return pathText("%u"); }

std::optional<QString> installedServiceUnit(const QString& enginePath) {
  if (hasLineBreak(enginePath)) return std::nullopt;
  return serviceText(execArgument(enginePath), "%h/.quietframe/launchd.log");
}

SetupCheck ensure(const Places& places, bool isTemporary, ServiceManager& manager) {
  if (isTemporary || places.enginePath.isEmpty()) return {};
  const std::optional<QString> path = pathUnit(places);
  const std::optional<QString> service = serviceUnit(places);
  if (!path || !service) {
    return {false, "a path holds a line break and cannot be written into a unit: " +
                       (service ? places.user : places.enginePath + ", " + places.stateDir)};
  }
  const QByteArray pathBytes = path->toUtf8();
  const QByteArray serviceBytes = service->toUtf8();
  if (installedUnitsIn(places.installedUnitDir)) return ensureInstalled(places, pathBytes, serviceBytes, manager);

  const QString pathFile = places.unitDir + "/" + kPathUnit;
  const QString serviceFile = places.unitDir + "/" + kServiceUnit;
  const bool current = readAll(pathFile) == pathBytes && readAll(serviceFile) == serviceBytes;
  if (!current) {
    QDir().mkpath(places.unitDir);
    for (const auto& [file, bytes] : {std::pair{serviceFile, serviceBytes}, {pathFile, pathBytes}}) {
      if (const auto failed = writeFile(file, bytes)) return {false, *failed};
    }
    if (const auto failed = manager.run({"daemon-reload"})) return {false, *failed};
  }
  // Current units of an agent that is not running (an earlier enable that
  // failed, a user who stopped it) are enabled again.
  return enableWhenStopped(manager, current);
}

Places current() {
  Places places;
  places.unitDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/systemd/user";
  if (const passwd* entry = getpwuid(getuid())) places.user = QString::fromLocal8Bit(entry->pw_name);
  places.enginePath = CLI::path().value_or(QString());
  places.stateDir = CLI::stateDir();
  if (places.enginePath == QStringLiteral(QF_INSTALLED_ENGINE)) {
    places.installedUnitDir = QStringLiteral(QF_INSTALLED_USER_UNITS);
  }
  return places;
}

}  // namespace qf::app::MountAgent
