// The session's desktop behind the interface in app/core/desktop.h.
//
// Reveal asks the file manager over the session D-Bus
// (org.freedesktop.FileManager1.ShowItems); when no file manager answers, it
// opens the folder that holds the file instead.
//
// Main thread.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

#include "app/core/desktop.h"

class QDBusConnection;

namespace qf::app {

namespace FileManager {
// Asks the file manager reachable on `bus` to show `path` selected; false
// when the call fails or no file manager answers within a few seconds.
bool showItem(const QDBusConnection& bus, const QString& path);
// showItem, or, when that fails, `open` with the folder that holds `path`.
void reveal(const QDBusConnection& bus, const QString& path, const std::function<void(const QUrl&)>& open);
}  // namespace FileManager

}  // namespace qf::app
