/*
 * Opens links and shows files for the user's desktop session, and finds the folder under which
 * removable volumes appear. SystemDesktop passes a reveal on to FileManager, which tries a D-Bus
 * call to the file manager first and falls back to opening the containing folder through the
 * callback it was given.
 */
#include "app/platform/desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace qf::app {
namespace {

constexpr int kFileManagerTimeoutMs = 3000;

class SystemDesktop : public Desktop {
 public:
  void openUrl(const QUrl& url) override { QDesktopServices::openUrl(url); }

  void reveal(const QString& path) override {
    FileManager::reveal(QDBusConnection::sessionBus(), path, [](const QUrl& url) { QDesktopServices::openUrl(url); });
  }
};

}  // namespace

std::shared_ptr<Desktop> systemDesktop() { return std::make_shared<SystemDesktop>(); }

namespace FileManager {

bool showItem(const QDBusConnection& bus, const QString& path) {
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  // The receiver is another process with its own working directory, so the path is made absolute
  // and sent as an encoded file URL: a space becomes %20.
  call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)}
       << QString();
  // Blocks the calling thread for up to 3 s; an error or a timeout yields a message of another
  // type, hence false.
  const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, kFileManagerTimeoutMs);
  return reply.type() == QDBusMessage::ReplyMessage;
}

void reveal(const QDBusConnection& bus, const QString& path, const std::function<void(const QUrl&)>& open) {
  if (showItem(bus, path)) return;
  // For /a/b.jpg this opens /a.
  open(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace FileManager

// Returns the first candidate that exists as a folder, so /media/USER wins over /run/media/USER,
// and the home folder when none does.
QString mountRoot() {
  const passwd* account = ::getpwuid(::getuid());
  // getpwuid returns null when the user has no account entry; the USER variable then supplies the
  // name.
  const QString user = account ? QString::fromLocal8Bit(account->pw_name) : qEnvironmentVariable("USER");
  QStringList candidates;
  if (qEnvironmentVariableIsSet("QUIETFRAME_TEST_VOLUMES")) {
    // A test's own volume folders stand for the system's.
    candidates = qEnvironmentVariable("QUIETFRAME_TEST_VOLUMES").split(':', Qt::SkipEmptyParts);
  } else if (!user.isEmpty()) {
    candidates = {"/media/" + user, "/run/media/" + user};
  }
  for (const QString& candidate : candidates) {
    if (QFileInfo(candidate).isDir()) return candidate;
  }
  return QDir::homePath();
}

}  // namespace qf::app
