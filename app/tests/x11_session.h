// Test support: a private X server (Xvfb, on a display it picks itself) with
// a real window manager (openbox), both stopped when the session goes, and
// the few looks at the X server's state the window tests need: the managed
// windows with their titles, stacking, focus and state, and input through
// xdotool.
//
// start() answers why the session cannot run (a program missing, a server
// that did not come up) instead of failing, so a test can skip with it.
#pragma once

#include <QDeadlineTimer>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace qf::app::testing {

class X11Session {
 public:
  ~X11Session() {
    if (connection_) xcb_disconnect(connection_);
    for (QProcess* p : {&windowManager_, &server_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(5000)) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }

  // Empty when the session runs; otherwise why it cannot.
  QString start() {
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    const QString openbox = QStandardPaths::findExecutable("openbox");
    xdotool_ = QStandardPaths::findExecutable("xdotool");
    if (xvfb.isEmpty() || openbox.isEmpty() || xdotool_.isEmpty()) {
      return "Xvfb, openbox and xdotool are needed (scripts/setup.sh installs them)";
    }
    server_.start(xvfb, {"-displayfd", "1", "-screen", "0", "1366x768x24", "-nolisten", "tcp"});
    QByteArray number;
    const QDeadlineTimer deadline(20000);
    while (!number.contains('\n') && !deadline.hasExpired() && server_.state() != QProcess::NotRunning) {
      server_.waitForReadyRead(100);
      number += server_.readAllStandardOutput();
    }
    if (!number.contains('\n')) return "Xvfb did not start: " + QString::fromUtf8(server_.readAllStandardError());
    display_ = ":" + QString::fromLatin1(number.trimmed());
    connection_ = xcb_connect(display_.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(connection_)) return "cannot connect to the X server on " + display_;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;

    windowManager_.setProcessEnvironment(environment(home_.path()));
    windowManager_.start(openbox, {"--sm-disable"});
    const bool managed = waitUntil([&] { return rootWindowProperty("_NET_SUPPORTING_WM_CHECK").has_value(); }, 20000);
    if (!managed) {
      return "openbox did not take the display: " + QString::fromUtf8(windowManager_.readAllStandardError());
    }
    return {};
  }

  const QString& display() const { return display_; }
  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return root_; }

  // An environment for a program on this display with `home` as its home.
  QProcessEnvironment environment(const QString& home) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.remove("XAUTHORITY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("DBUS_SESSION_BUS_ADDRESS");  // no tray host but the one a test makes
    env.insert("QT_QPA_PLATFORM", "xcb");
    return env;
  }

  xcb_atom_t atom(const char* name) const {
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // The 32-bit values of `window`'s property `name`; nothing when it is unset.
  std::optional<QList<quint32>> property(xcb_window_t window, const char* name) const {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection_, 0, window, atom(name), XCB_ATOM_ANY, 0, 4096);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32) return std::nullopt;
    const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
    return QList<quint32>(data, data + xcb_get_property_value_length(reply.get()) / 4);
  }
  std::optional<QList<quint32>> rootWindowProperty(const char* name) const { return property(root_, name); }

  QString title(xcb_window_t window) const {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection_, 0, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 4096);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
    if (!reply) return {};
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                             xcb_get_property_value_length(reply.get()));
  }

  // The managed windows, bottom to top.
  QList<quint32> stacking() const { return rootWindowProperty("_NET_CLIENT_LIST_STACKING").value_or(QList<quint32>{}); }
  QStringList stackedTitles() const {
    QStringList titles;
    for (quint32 w : stacking()) titles << title(w);
    return titles;
  }
  // The managed window titled `name`, or none.
  xcb_window_t window(const QString& name) const {
    for (quint32 w : stacking()) {
      if (title(w) == name) return w;
    }
    return XCB_WINDOW_NONE;
  }
  // The managed window whose title ends with `suffix`, or none.
  xcb_window_t windowEndingWith(const QString& suffix) const {
    for (quint32 w : stacking()) {
      if (title(w).endsWith(suffix)) return w;
    }
    return XCB_WINDOW_NONE;
  }
  xcb_window_t activeWindow() const {
    return rootWindowProperty("_NET_ACTIVE_WINDOW").value_or(QList<quint32>{0}).value(0);
  }
  // ICCCM's WM_STATE: 1 shown, 3 minimised, 0 or nothing withdrawn.
  quint32 wmState(xcb_window_t window) const {
    return property(window, "WM_STATE").value_or(QList<quint32>{0}).value(0);
  }
  bool hasState(xcb_window_t window, const char* state) const {
    return property(window, "_NET_WM_STATE").value_or(QList<quint32>{}).contains(atom(state));
  }

  // Where `window`'s top left corner is on the screen.
  QPoint origin(xcb_window_t window) const {
    const std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> reply(
        xcb_translate_coordinates_reply(connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0),
                                        nullptr),
        &std::free);
    return reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint();
  }

  // Asks the window manager to close `window`, as its close button does.
  void requestClose(xcb_window_t window) const {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("_NET_CLOSE_WINDOW");
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2;  // from a pager or the user
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
  }

  // Runs xdotool with `args` on this display; whether it succeeded.
  bool xdotool(const QStringList& args) const {
    QProcess tool;
    tool.setProcessEnvironment(environment(home_.path()));
    tool.start(xdotool_, args);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
  }
  bool click(QPoint at) const {
    return xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
  }

  // Asks `done` every 20 ms until it holds or `ms` pass; whether it held.
  static bool waitUntil(const std::function<bool()>& done, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QThread::msleep(20);
    }
    return true;
  }

 private:
  QTemporaryDir home_;
  QProcess server_;
  QProcess windowManager_;
  QString xdotool_;
  QString display_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

}  // namespace qf::app::testing
