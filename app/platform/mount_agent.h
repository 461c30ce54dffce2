// The mount agent: systemd user units that start the engine's "run --auto"
// whenever a volume is mounted for this user, so that cards are imported while
// the application is closed.
//
// "quietframe-mount.path" watches the user's mount folders (/media/USER and
// /run/media/USER) and starts the oneshot "quietframe-mount.service", which
// runs the engine with its output appended to "launchd.log" in the state
// directory.
//
// The installed application uses the units its package installed (in
// /usr/lib/systemd/user, naming the installed engine) and only enables them
// for the user, so that removing the package leaves at most a link to a unit
// that no longer exists. Any other copy (a build tree, a copy in the home
// folder) writes units of its own into the user's unit folder.
//
// Main thread; ensure() blocks while systemctl runs (each call has a
// deadline).
#pragma once

#include <QString>

#include <optional>

#include "app/core/setup_check.h"
#include "app/platform/service_manager.h"

namespace qf::app::MountAgent {

inline constexpr const char* kPathUnit = "quietframe-mount.path";
inline constexpr const char* kServiceUnit = "quietframe-mount.service";

struct Places {
  QString unitDir;     // the user's unit folder, $XDG_CONFIG_HOME/systemd/user
  QString user;        // login name, naming the mount folders
  QString enginePath;  // absolute path of the engine; empty when there is none
  QString stateDir;    // absolute path of the state directory
  // The folder holding the package's units for this engine; empty when the
  // engine is not the installed one.
  QString installedUnitDir{};
};

// The two unit files' text as the application writes them for `places`;
// nothing when a path cannot be written into a unit (it holds a line break).
std::optional<QString> pathUnit(const Places& places);
std::optional<QString> serviceUnit(const Places& places);

// The same units as the package installs them for the engine at
// `enginePath`, valid for every user: the login name and the home folder are
// systemd's specifiers, and the state directory is the engine's own
// (~/.quietframe). Nothing when the path holds a line break.
QString installedPathUnit();
std::optional<QString> installedServiceUnit(const QString& enginePath);

// Installs or refreshes the units and checks that the agent runs. From a
// temporary place or without an engine nothing is done (not working, no
// failure).
//
// With the package's units in `installedUnitDir`: units in the user's folder
// that this application wrote there for the same engine (before the package
// carried them; they would hide the package's and outlive it) are disabled
// and removed, followed by "daemon-reload"; units there that it did not
// write are left alone. Then the path unit is asked "is-active" and, when it
// is not, enabled with "enable --now".
//
// Otherwise, when either file's bytes in the user's folder differ from the
// new ones, both are written and the manager is asked for "daemon-reload"
// and "enable --now" of the path unit; unchanged units are only asked
// "is-active", and enabled again when they are not.
//
// Working once the path unit is active; the first failure (a file that cannot
// be written or removed, a systemctl call that fails) ends the set-up and is
// returned.
SetupCheck ensure(const Places& places, bool isTemporary, ServiceManager& manager);

// The places of this process: the configuration folder from the environment,
// the running user's login name, the engine the runner would start, the
// runner's state directory, and the package's unit folder when that engine
// is the installed one.
Places current();

}  // namespace qf::app::MountAgent
