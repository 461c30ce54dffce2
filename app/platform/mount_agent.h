// The mount agent: systemd user units that start the engine's "run --auto"
// whenever a volume is mounted for this user, so that cards are imported while
// the application is closed.
//
// "quietframe-mount.path" watches the user's mount folders (/media/USER and
// /run/media/USER, written out absolute) and starts the oneshot
// "quietframe-mount.service", which runs the engine with its output appended
// to "launchd.log" in the state directory.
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
};

// The two unit files' text; nothing when a path cannot be written into a unit
// (it holds a line break).
std::optional<QString> pathUnit(const Places& places);
std::optional<QString> serviceUnit(const Places& places);

// Installs or refreshes the units and checks that the agent runs. From a
// temporary place or without an engine nothing is done (not working, no
// failure). Otherwise, when either file's bytes differ from the new ones,
// both are written and the manager is asked for "daemon-reload" and
// "enable --now" of the path unit; unchanged units are only asked
// "is-active", and enabled again when they are not. Working once the path
// unit is active; the first failure (a file that cannot be written, a
// systemctl call that fails) ends the set-up and is returned.
SetupCheck ensure(const Places& places, bool isTemporary, ServiceManager& manager);

// The places of this process: the configuration folder from the environment,
// the running user's login name, the engine the runner would start and the
// runner's state directory.
Places current();

}  // namespace qf::app::MountAgent
