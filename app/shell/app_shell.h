// The application's shell: the tray item with its menu panel, the main
// window, and the commands outside the pages (user guide, privacy policy,
// log file, updates).
//
// The tray icon follows "importing", and its tooltip is the window's
// headline. The application runs, and its watchers with it, until the user
// quits it: closing the window never ends it. Where the desktop has no tray
// host the main window is shown instead, also at login, so the application is
// never invisible, and closing the window minimises it; the shell looks for a
// tray host every few seconds and puts its icon there once one runs. With a
// tray icon, closing hides the window, and the window leaves the taskbar when
// listedInTaskbar says so. The main window is made once and brought back as
// it was; its title follows the title of its content.
//
// Main thread only.
#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>

namespace qf::app {

struct ShellOptions {
  std::function<bool()> trayHostRunning;            // default: TrayHost::running
  int trayPollMs = 5000;                            // how often to look for a tray host while there is none
  std::function<bool()> listedInTaskbar;            // default: always listed
  std::function<bool()> importActive;               // the tray icon's state
  std::function<QString()> trayToolTip;             // the headline; default: "Quietframe"
  std::function<QWidget*()> makeWindowContent;      // the main window's content
  std::function<QWidget*()> makePanel;              // the menu panel's content
  std::function<void(const QString&)> openFile;     // the desktop's opener
  QString stateDir;
};

class AppShell : public QObject {
  Q_OBJECT

 public:
  explicit AppShell(ShellOptions options, QObject* parent = nullptr);
  ~AppShell() override;

  // Shows the tray item (when there is a tray) and, unless started at login
  // with a tray, the main window.
  void start(bool launchedAtLogin);
  // Shows the main window, making it on first use, and brings it to the front.
  void showWindow();
  // Opens the menu panel under the tray item.
  void showPanel();
  // Refreshes the tray icon from importActive and its tooltip from
  // trayToolTip.
  void updateTray();
  // Lists the window in the taskbar, or leaves it out while the tray icon is
  // shown and listedInTaskbar says so.
  void updateTaskbarEntry();

  // Shows the window and the menu panel and writes "window.png" and
  // "panel.png" into `folder`; false when a file cannot be written.
  bool writeScreenshots(const QString& folder);

  void openUserGuide();
  void openPrivacyPolicy();
  void openLogFile();
  void checkForUpdates();

  QMainWindow* window() const { return window_.get(); }
  QSystemTrayIcon* tray() const { return tray_.get(); }
  QWidget* panel() const { return panel_.get(); }

 protected:
  // Notes the application's quit (QEvent::Quit), which closes the window for
  // real even where closing it would only minimise it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showTray();
  void lookForTray();
  // The tray icon's tooltip now.
  QString trayToolTip() const;

  ShellOptions options_;
  std::unique_ptr<QMainWindow> window_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QWidget> panel_;
  bool importing_ = false;
  bool quitting_ = false;
  QTimer trayLookout_;
};

// The user guide installed with the application, or nothing.
std::optional<QString> userGuidePath();

}  // namespace qf::app
