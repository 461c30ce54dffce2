// Where the running application lies. A copy on a read-only file system or
// inside a mounted AppImage is temporary: it cannot serve the mount agent or
// the login item. The move offer installs it for this user under ~/.local and
// relaunches from there.
//
// Main thread only.
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace qf::app::Installed {

// Whether `appDir` (the folder of the running program) is temporary: inside
// an AppImage mount (`appImage` set, or a "/.mount_" folder), or on a
// read-only file system. A program under /usr was installed by the package
// manager and is never temporary, also where /usr is mounted read-only. False
// when the file system cannot be asked.
bool isTemporaryPlace(const QString& appDir, const QString& appImage);

// isTemporaryPlace() for this process, decided at the first call.
bool isTemporary();

// The steps of the move, replaceable in tests.
struct MoveSteps {
  QString source;       // the AppImage file, or the running program
  QString destination;  // ~/.local/bin/quietframe
  std::function<bool()> destinationRunning;                 // an instance runs from destination
  std::function<std::optional<QString>(const QString&)> trash;  // error text, or nothing
  std::function<std::optional<QString>(const QString&, const QString&)> copy;
  std::function<std::optional<QString>(const QString&)> launch;  // starts a new instance
  std::function<void()> quit;
  std::function<void(const QString& message, const QString& detail)> alert;
};

// The real steps for this process.
MoveSteps currentSteps();

// Asks the user; on consent moves (see move()). `ask` shows the question and
// answers whether the first button ("Install") was chosen.
void offerMove(const std::function<bool(const QString& message, const QString& detail)>& ask,
               const MoveSteps& steps);

// Copies the application to its destination (what was there goes to the
// trash first) and starts it, quitting this instance; every failure ends in
// an alert naming the reason, and this instance runs on.
void move(const MoveSteps& steps);

}  // namespace qf::app::Installed
