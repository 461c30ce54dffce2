/*
 * Decides whether the running program lies in a temporary place and carries out its installation
 * in the user's home folder. The move is a chain of functions held in MoveSteps: currentSteps()
 * supplies those that work on this process and its files, offerMove() asks for consent, and move()
 * runs them in order. Trash, copy and launch each return an error text or nothing, and the first
 * error ends the chain, so quitting comes after a new instance has started.
 */
#include "app/shell/installed.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <sys/statvfs.h>

namespace qf::app::Installed {

bool isTemporaryPlace(const QString& appDir, const QString& appImage) {
  // This test comes first so that a read-only /usr does not reach the file system check below.
  // "/usr2/bin" does not match, for want of the slash, and "/tmp/.mount_x/usr/bin" does not start
  // with /usr, so it counts as temporary in the next line.
  if (appDir == "/usr" || appDir.startsWith("/usr/")) return false;
  if (!appImage.isEmpty() || appDir.contains("/.mount_")) return true;
  struct statvfs facts {};
  if (::statvfs(QFile::encodeName(appDir).constData(), &facts) != 0) return false;
  return (facts.f_flag & ST_RDONLY) != 0;
}

bool isTemporary() {
  // applicationDirPath() needs the application object, so the first call has to come after that is
  // made.
  static const bool temporary =
      isTemporaryPlace(QCoreApplication::applicationDirPath(), qEnvironmentVariable("APPIMAGE"));
  return temporary;
}

MoveSteps currentSteps() {
  MoveSteps steps;
  const QString appImage = qEnvironmentVariable("APPIMAGE");
  // Inside an AppImage the program's own path lies in the mount; APPIMAGE names the file that can
  // be copied whole.
  steps.source = appImage.isEmpty() ? QCoreApplication::applicationFilePath() : appImage;
  steps.destination = QDir::homePath() + "/.local/bin/quietframe";
  const QString destination = steps.destination;
  steps.destinationRunning = [destination] {
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      if (QFileInfo(QFile::symLinkTarget("/proc/" + pid + "/exe")) == QFileInfo(destination)) return true;
    }
    return false;
  };
  steps.trash = [](const QString& path) -> std::optional<QString> {
    QString ignored;
    if (QFile::moveToTrash(path, &ignored)) return std::nullopt;
    // Where the trash cannot take the file it is deleted for good, since the path has to be free
    // for the copy.
    QFile file(path);
    if (file.remove()) return std::nullopt;
    return file.errorString();
  };
  steps.copy = [](const QString& from, const QString& to) -> std::optional<QString> {
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile file(from);
    if (!file.copy(to)) return file.errorString();
    QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner | QFile::ExeUser);
    return std::nullopt;
  };
  steps.launch = [](const QString& program) -> std::optional<QString> {
    // The installed copy must not take the AppImage's variables for its own,
    // or it would count itself temporary too.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"APPIMAGE", "APPDIR", "ARGV0", "OWD"}) env.remove(name);
    QProcess process;
    process.setProgram(program);
    process.setProcessEnvironment(env);
    // Started detached, the new instance outlives this one, which quits next.
    if (process.startDetached()) return std::nullopt;
    return QStringLiteral("the program could not be started");
  };
  steps.quit = [] { QCoreApplication::quit(); };
  return steps;
}

void offerMove(const std::function<bool(const QString&, const QString&)>& ask, const MoveSteps& steps) {
  const bool install = ask(
      QStringLiteral("Install Quietframe for this user?"),
      QStringLiteral("Quietframe is running from a read-only place. Installed in your home folder it can "
                     "protect a card you insert while the app is closed, and open at login. Until then it only "
                     "works while it's open."));
  if (install) move(steps);
}

void move(const MoveSteps& steps) {
  const QString notMoved = QStringLiteral("Quietframe wasn't moved");
  if (steps.destinationRunning()) {
    steps.alert(notMoved, QStringLiteral("Quietframe is already open from your home folder. Quit it, then "
                                         "install Quietframe again."));
    return;
  }
  auto copyFailed = [&](const QString& error) {
    steps.alert(notMoved, "Quietframe couldn't copy itself into " + steps.destination + " (" + error +
                              "). Copy it there yourself instead.");
  };
  // QFile::copy does not overwrite, so the path is cleared first. exists() follows links and is
  // false for a dangling one, hence the second test.
  if (QFileInfo::exists(steps.destination) || QFileInfo(steps.destination).isSymLink()) {
    if (std::optional<QString> error = steps.trash(steps.destination)) return copyFailed(*error);
  }
  if (std::optional<QString> error = steps.copy(steps.source, steps.destination)) return copyFailed(*error);
  if (std::optional<QString> error = steps.launch(steps.destination)) {
    steps.alert(notMoved, "Quietframe is in " + steps.destination + " now, but didn't open (" + *error +
                              "). Open it from there.");
    return;
  }
  steps.quit();
}

}  // namespace qf::app::Installed
