// Handing files, folders and web addresses to the user's desktop: opening
// them in their default application, and showing a file selected in the file
// manager ("Reveal"). Behind an interface so tests can record instead of
// launching; the session's desktop is implemented in app/platform/desktop.cpp.
//
// Main thread.
#pragma once

#include <QString>
#include <QUrl>

#include <memory>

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

// The folder where the desktop mounts removable drives for this user
// (/media/USER, else /run/media/USER; in a test, the first folder of
// QUIETFRAME_TEST_VOLUMES); the home folder when none exists.
QString mountRoot();

}  // namespace qf::app
