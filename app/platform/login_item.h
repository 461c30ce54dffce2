// The login item: an XDG autostart entry that starts the application with
// "--autostart" when the user logs in, and its one-time set-up.
//
// Main thread only.
#pragma once

#include <QSettings>
#include <QString>

#include <functional>
#include <optional>

#include "app/core/watcher_controls.h"

namespace qf::app {

inline constexpr const char* kAutostartFlag = "--autostart";

// The autostart entry's text for `program` (the application's absolute
// path), with TryExec= naming it, so that a desktop skips the entry once the
// program is gone; nothing when the path holds a line break.
std::optional<QString> autostartEntry(const QString& program);

// The login item as the file `entryPath` ($XDG_CONFIG_HOME/autostart/
// quietframe.desktop): enabled while the file exists; enabling writes it,
// disabling removes it. A failure names the file and the system's reason.
class AutostartLoginItem : public LoginItemControl {
 public:
  AutostartLoginItem(QString entryPath, QString program);
  // The entry of this user for this program.
  static QString defaultEntryPath();

  // The entry as this program wrote it before it carried TryExec= (the same
  // bytes without that line) is written anew; any other file, or none, is
  // left as it is. False with `error` set when the rewrite failed.
  bool refresh(QString* error);

  bool isEnabled() const override;
  bool setEnabled(bool enabled, QString* error) override;

 private:
  QString entryPath_;
  QString program_;
};

// The one-time set-up at start, for each of the keys "didSetupLoginItem" and
// "didSetupLoginItemQuietframe" in turn: when `defaults` has no value for it
// and the application is not running from a temporary place, true is stored
// under it and, unless the item is already enabled, it is enabled; then
// `assign` receives whether it is enabled now (the model's startAtLogin,
// whose change handler enables or disables it once more). The reason of a
// failed enabling, for the window to tell; nothing when none failed.
std::optional<QString> setUpLoginItem(QSettings& defaults, LoginItemControl& item, bool isTemporary,
                                      const std::function<void(bool)>& assign);

}  // namespace qf::app
