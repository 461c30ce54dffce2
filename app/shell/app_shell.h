// The application's shell: the tray item with its menu panel, the main
// window, and the commands outside the pages (user guide, privacy policy,
// log file, updates).
//
// The tray icon follows "importing". Where the desktop has no tray the main
// window is shown instead, also at login, so the application is never
// invisible; the application then ends when its window closes. The main
// window is made once, hidden when closed and brought back as it was.
//
// Main thread only.
#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

namespace qf::app {

struct ShellOptions {
  bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  std::function<bool()> importActive;               // the tray icon's state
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
  // Refreshes the tray icon from importActive.
  void updateIcon();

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

 private:
  ShellOptions options_;
  std::unique_ptr<QMainWindow> window_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QWidget> panel_;
  bool importing_ = false;
};

// "Check for Updates…": the version and where updates come from.
QString updatesMessage();

// The user guide installed with the application, or nothing.
std::optional<QString> userGuidePath();

}  // namespace qf::app
