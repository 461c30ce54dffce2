/*
 * Finds a tray by asking the session bus first, and the X server only when the bus names no host.
 * A missing connection, an absent service and a failed reply all count as no tray, so the caller
 * gets a plain false and can ask again later. Nothing is remembered between calls.
 */
#include "app/platform/tray_host.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace qf::app::TrayHost {
namespace {

constexpr int kBusTimeoutMs = 1000;
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// The screen number of DISPLAY (":0.1" is screen 1); 0 when it names none.
int displayScreen() {
  const QByteArray display = qgetenv("DISPLAY");
  // The dot is sought after the last colon, so dots in a host name do not count: "host.lan:0.1"
  // gives 1, ":0" gives 0.
  const qsizetype colon = display.lastIndexOf(':');
  const qsizetype dot = display.indexOf('.', colon + 1);
  return colon >= 0 && dot > colon ? display.mid(dot + 1).toInt() : 0;
}

}  // namespace

bool statusNotifierHostRunning(const QDBusConnection& bus) {
  // Checking for the owner first also keeps the call below from making the bus start an absent
  // service.
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kWatcher)) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(kWatcher, "/StatusNotifierWatcher",
                                                    "org.freedesktop.DBus.Properties", "Get");
  get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
  const QDBusMessage reply = QDBusConnection(bus).call(get, QDBus::Block, kBusTimeoutMs);
  // An error or a timeout arrives as a message of another type.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  // Get wraps the property in a D-Bus variant, so the value is unwrapped before it is read as a
  // bool.
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool xembedTrayRunning() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return false;
  const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(displayScreen());
  // The 1 asks for an existing atom only, so the question leaves no new name on the server.
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, name.size(), name.constData()), nullptr),
      &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;  // nobody ever named it: no tray
  const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr),
      &std::free);
  // The atom outlives the tray that named it; only a present owner shows that one runs.
  return owner && owner->owner != XCB_WINDOW_NONE;
}

bool running() { return statusNotifierHostRunning(QDBusConnection::sessionBus()) || xembedTrayRunning(); }

}  // namespace qf::app::TrayHost
