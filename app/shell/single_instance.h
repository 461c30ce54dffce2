// One application instance per user session: the first launch listens on a
// local socket; a later launch in the same session tells it to show its
// window and ends. The socket lives in the session's private runtime folder
// (XDG_RUNTIME_DIR) and is named for the display, so a second graphical
// session of the same user (a remote desktop beside the local one) gets an
// instance of its own instead of raising a window on another screen.
//
// Main thread only.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

namespace qf::app {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // `name`: the socket's name or path; the default is one per session.
  explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);

  // The socket of this session: "<runtime dir>/quietframe-<display>", the
  // display being WAYLAND_DISPLAY, else DISPLAY, else "none", with every
  // character but letters, digits, '.' and '-' made '_'. Without a usable
  // XDG_RUNTIME_DIR (unset, relative or not a folder) the socket goes to the
  // temporary folder as "quietframe-<uid>-<display>".
  static QString defaultName(const QProcessEnvironment& env);
  static QString defaultName() { return defaultName(QProcessEnvironment::systemEnvironment()); }

  // True when this process is the first instance (it now listens); false
  // when another instance answered and was asked to show itself. A socket
  // left behind by a crashed instance is taken over.
  bool claim();

  // The socket this instance uses.
  const QString& name() const { return name_; }

 signals:
  // Another launch asked this instance to show itself.
  void showRequested();

 private:
  QString name_;
  QLocalServer server_;
};

}  // namespace qf::app
