#include "app/shell/single_instance.h"

#include <QLocalSocket>

#include <unistd.h>

namespace qf::app {

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_.nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        if (peer->readAll().contains("show")) emit showRequested();
      });
    }
  });
}

QString SingleInstance::defaultName() { return QStringLiteral("quietframe-%1").arg(getuid()); }

bool SingleInstance::claim() {
  QLocalSocket peer;
  peer.connectToServer(name_);
  if (peer.waitForConnected(1000)) {
    peer.write("show\n");
    peer.waitForBytesWritten(1000);
    peer.disconnectFromServer();
    return false;
  }
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (server_.listen(name_)) return true;
  QLocalServer::removeServer(name_);  // left by an instance that is gone
  server_.listen(name_);
  return true;
}

}  // namespace qf::app
