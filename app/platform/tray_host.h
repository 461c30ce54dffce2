// Whether a tray host runs now, asked afresh on every call: a StatusNotifier
// host on the session bus (the "org.kde.StatusNotifierWatcher" service with
// IsStatusNotifierHostRegistered true), or, under X11, an XEmbed tray (an
// owner of the "_NET_SYSTEM_TRAY_S<screen>" selection).
//
// The application asks this instead of QSystemTrayIcon::isSystemTrayAvailable,
// which on the Qt of Debian 12 remembers a missing StatusNotifier host for
// the life of the process; by not asking Qt before a host runs, a host that
// starts later is still used.
//
// Main thread only (the bus call blocks for at most a second).
#pragma once

#include <QDBusConnection>

namespace qf::app::TrayHost {

bool running();

// The StatusNotifier part of running(), on `bus`.
bool statusNotifierHostRunning(const QDBusConnection& bus);

// The XEmbed part of running(); false away from X11.
bool xembedTrayRunning();

}  // namespace qf::app::TrayHost
