#include "app/platform/desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace qf::app {
namespace {

constexpr int kFileManagerTimeoutMs = 3000;

class SystemDesktop : public Desktop {
 public:
  void openUrl(const QUrl& url) override { QDesktopServices::openUrl(url); }

  void reveal(const QString& path) override {
    if (FileManager::showItem(QDBusConnection::sessionBus(), path)) return;
    const QFileInfo info(path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
  }
};

}  // namespace

std::shared_ptr<Desktop> systemDesktop() { return std::make_shared<SystemDesktop>(); }

namespace FileManager {

bool showItem(const QDBusConnection& bus, const QString& path) {
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString()} << QString();
  const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, kFileManagerTimeoutMs);
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace FileManager

QString mountRoot() {
  const QString user = qEnvironmentVariable("USER");
  for (const QString& candidate : {"/media/" + user, "/run/media/" + user}) {
    if (!user.isEmpty() && QFileInfo(candidate).isDir()) return candidate;
  }
  return QDir::homePath();
}

}  // namespace qf::app
