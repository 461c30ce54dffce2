// One application instance per user: the first launch listens on a local
// socket; a later launch tells it to show its window and ends.
//
// Main thread only.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace qf::app {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // `name`: the socket's name; the default is one per user.
  explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);
  static QString defaultName();

  // True when this process is the first instance (it now listens); false
  // when another instance answered and was asked to show itself. A socket
  // left behind by a crashed instance is taken over.
  bool claim();

 signals:
  // Another launch asked this instance to show itself.
  void showRequested();

 private:
  QString name_;
  QLocalServer server_;
};

}  // namespace qf::app
