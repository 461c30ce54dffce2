// The application's menus: "Check for Updates…" in the application menu and
// the Help menu's own commands. shape() may run any number of times and
// always leaves the same menus.
//
// Main thread only.
#pragma once

#include <QMenuBar>

#include <functional>

namespace qf::app {

struct MenuCommands {
  std::function<void()> checkForUpdates;
  std::function<void()> openUserGuide;
  std::function<void()> openPrivacyPolicy;
  std::function<void()> openLogFile;
};

// In the menu bar's first menu, adds "Check for Updates…" after its first
// item unless it is there already; rebuilds the menu titled "Help" with
// "Quietframe User Guide" (F1), "Privacy Policy", a separator and "Open Log
// File". With QUIETFRAME_DEBUG set, first writes the menus to standard error.
void shapeMenus(QMenuBar& bar, const MenuCommands& commands);

}  // namespace qf::app
