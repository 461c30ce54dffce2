/*
 * Connects as a client first and listens only when that fails, so claim() settles which role the
 * process plays. As the server, it depends on the event loop: the constructor's handlers turn a
 * peer's "show" into showRequested().
 */
#include "app/shell/single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

#include <unistd.h>

namespace qf::app {

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    // One signal may stand for several waiting peers, so the queue is drained until it gives null.
    while (QLocalSocket* peer = server_.nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        if (peer->readAll().contains("show")) emit showRequested();
      });
    }
  });
}

QString SingleInstance::defaultName(const QProcessEnvironment& env) {
  QString display = env.value("WAYLAND_DISPLAY");
  if (display.isEmpty()) display = env.value("DISPLAY");
  if (display.isEmpty()) display = QStringLiteral("none");
  for (QChar& c : display) {
    // isLetterOrNumber() also accepts non-ASCII letters, hence the limit of 128. ":10.0" becomes
    // "_10.0", and a '/' cannot add a path level.
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '.' && c != '-') c = '_';
  }
  const QString runtime = env.value("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
    return QDir::cleanPath(runtime) + "/quietframe-" + display;
  return QStringLiteral("quietframe-%1-%2").arg(getuid()).arg(display);
}

bool SingleInstance::claim() {
  QLocalSocket peer;
  peer.connectToServer(name_);
  if (peer.waitForConnected(1000)) {
    peer.write("show\n");
    peer.waitForBytesWritten(1000);
    peer.disconnectFromServer();
    return false;
  }
  // Options take effect when listen() creates the socket, so they are set before it.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (server_.listen(name_)) return true;
  QLocalServer::removeServer(name_);  // left by an instance that is gone
  server_.listen(name_);
  return true;
}

}  // namespace qf::app
