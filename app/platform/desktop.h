// Handing files, folders and web addresses to the user's desktop: opening
// them in their default application, and showing a file selected in the file
// manager ("Reveal"). Behind an interface so tests can record instead of
// launching.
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
#include <memory>

class QDBusConnection;

namespace qf::app {

class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual void openUrl(const QUrl& url) = 0;
  // Shows the file or folder at `path` selected in the file manager.
  virtual void reveal(const QString& path) = 0;
};

// The desktop of the session bus and the default applications.
std::shared_ptr<Desktop> systemDesktop();

namespace FileManager {
// Asks the file manager reachable on `bus` to show `path` selected; false
// when the call fails or no file manager answers within a few seconds.
bool showItem(const QDBusConnection& bus, const QString& path);
// showItem, or, when that fails, `open` with the folder that holds `path`.
void reveal(const QDBusConnection& bus, const QString& path, const std::function<void(const QUrl&)>& open);
}  // namespace FileManager

// The folder where the desktop mounts removable drives for this user
// (/media/USER, else /run/media/USER); the home folder when neither exists.
QString mountRoot();

}  // namespace qf::app
