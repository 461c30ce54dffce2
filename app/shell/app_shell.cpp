/*
 * Ties one main window, one tray icon and one popup panel to the life of the application. start()
 * shows the icon when a tray host runs and otherwise polls for one and opens the window. From then
 * on tray_ steers the behaviour: without an icon, closing the window minimises it and its taskbar
 * entry is kept. Window and panel are built on first use and then reused, with their content
 * supplied by the options. A Quit event sets quitting_, which lets the window close for real.
 */
#include "app/shell/app_shell.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>

#include "app/core/version.h"
#include "app/platform/taskbar_entry.h"
#include "app/platform/tray_host.h"
#include "app/shell/menus.h"

#ifndef QF_PRIVACY_URL
// Used unless the build defines its own address.
#define QF_PRIVACY_URL "https://quietframe.app/privacy"
#endif

namespace qf::app {
namespace {

// The main window: its frame is kept under "QuietframeMain" in the settings.
class MainWindow : public QMainWindow {
 public:
  // `minimiseOnClose` says whether closing only minimises the window.
  explicit MainWindow(std::function<bool()> minimiseOnClose) : minimiseOnClose_(std::move(minimiseOnClose)) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    // Saved before the choice below, so that a close that only minimises records the frame too;
    // showWindow() restores it.
    QSettings().setValue("QuietframeMain", saveGeometry());
    // Without a tray icon the window is the way back to the application:
    // closing minimises it. A session that is ending closes it for real.
    if (minimiseOnClose_() && !qApp->isSavingSession()) {
      event->ignore();
      showMinimized();
      return;
    }
    QMainWindow::closeEvent(event);
  }

 private:
  std::function<bool()> minimiseOnClose_;
};

// The style's standard icon stands in where the desktop's icon theme lacks the named one.
QIcon trayIcon(bool importing) {
  return importing ? QIcon::fromTheme("view-refresh", QApplication::style()->standardIcon(QStyle::SP_BrowserReload))
                   : QIcon::fromTheme("media-flash", QApplication::style()->standardIcon(QStyle::SP_DriveFDIcon));
}

}  // namespace

// The guide beside the program comes first, so that a relocated tree uses its own copy: a program
// in /opt/q/bin looks in /opt/q/share/quietframe. Next come the standard data folders, then the
// build's own path if one was compiled in.
std::optional<QString> userGuidePath() {
  const QString beside = QCoreApplication::applicationDirPath() + "/../share/quietframe/UserGuide.html";
  if (QFileInfo::exists(beside)) return QFileInfo(beside).absoluteFilePath();
  const QString installed = QStandardPaths::locate(QStandardPaths::GenericDataLocation, "quietframe/UserGuide.html");
  if (!installed.isEmpty()) return installed;
#ifdef QF_BUILD_GUIDE
  if (QFileInfo::exists(QF_BUILD_GUIDE)) return QString(QF_BUILD_GUIDE);
#endif
  return std::nullopt;
}

// Fills the three hooks that are later called without a check. The content, panel, tooltip and
// import hooks may stay empty and are tested where they are used.
AppShell::AppShell(ShellOptions options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  if (!options_.trayHostRunning) options_.trayHostRunning = TrayHost::running;
  if (!options_.listedInTaskbar) options_.listedInTaskbar = [] { return true; };
  if (!options_.openFile) {
    options_.openFile = [](const QString& target) {
      // A target with "://" is taken as a URL as it stands; anything else is a local path.
      const QUrl url = target.contains("://") ? QUrl(target) : QUrl::fromLocalFile(target);
      QDesktopServices::openUrl(url);
    };
  }
}

AppShell::~AppShell() = default;

// A filter on the application object sees the events of other objects too, hence the test of
// `watched`. The event is only noted and passes on, so the quit takes its usual course.
bool AppShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp && event->type() == QEvent::Quit) quitting_ = true;
  return QObject::eventFilter(watched, event);
}

void AppShell::start(bool launchedAtLogin) {
  // The watchers live as long as the application: only Quit ends it.
  QApplication::setQuitOnLastWindowClosed(false);
  qApp->installEventFilter(this);
  if (options_.trayHostRunning()) {
    showTray();
  } else {
    lookForTray();
  }
  // A start at login stays out of sight only if there is an icon to open the application from.
  if (!launchedAtLogin || !tray_) showWindow();
}

void AppShell::showTray() {
  tray_ = std::make_unique<QSystemTrayIcon>();
  // Remembered together with the icon, because updateTray() changes the icon only when this value
  // differs.
  importing_ = options_.importActive && options_.importActive();
  tray_->setIcon(trayIcon(importing_));
  tray_->setToolTip(trayToolTip());
  connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // A click and a request for the context menu both open the panel; other reasons, such as a
    // double click, do nothing here.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) showPanel();
  });
  tray_->show();
  // Now that tray_ is set, a window that is already open may leave the taskbar.
  updateTaskbarEntry();
}

void AppShell::lookForTray() {
  trayLookout_.setInterval(options_.trayPollMs);
  connect(&trayLookout_, &QTimer::timeout, this, [this] {
    // The test of tray_ keeps a second icon from replacing the first.
    if (tray_ || !options_.trayHostRunning()) return;
    trayLookout_.stop();
    showTray();
  });
  trayLookout_.start();
}

void AppShell::updateTaskbarEntry() {
  // Before the window exists there is nothing to ask; showWindow() calls again once it has built
  // it.
  if (!window_) return;
  // Without a tray icon, a window left out of the taskbar could not be found
  // again once minimised.
  TaskbarEntry::setListed(window_->windowHandle(), !tray_ || options_.listedInTaskbar());
}

QString AppShell::trayToolTip() const {
  const QString headline = options_.trayToolTip ? options_.trayToolTip() : QString();
  return headline.isEmpty() ? QStringLiteral("Quietframe") : headline;
}

// Touches only what has changed, so frequent calls do not reset the icon. Without an icon nothing
// is lost, as showTray() reads the same values afresh.
void AppShell::updateTray() {
  if (!tray_) return;
  const QString tip = trayToolTip();
  if (tray_->toolTip() != tip) tray_->setToolTip(tip);
  const bool importing = options_.importActive && options_.importActive();
  if (importing == importing_) return;
  importing_ = importing;
  tray_->setIcon(trayIcon(importing));
}

void AppShell::showWindow() {
  if (!window_) {
    // A quit closes every window first, and one that refused would stop
    // it: without a tray, Quit would only minimise the window.
    window_ = std::make_unique<MainWindow>([this] { return tray_ == nullptr && !quitting_; });
    QWidget* content = options_.makeWindowContent ? options_.makeWindowContent() : new QWidget;
    // The window takes ownership of the content.
    window_->setCentralWidget(content);
    window_->setWindowTitle(content->windowTitle().isEmpty() ? QStringLiteral("Quietframe") : content->windowTitle());
    // The signal tells of later changes only, so the first title is set by hand above.
    connect(content, &QWidget::windowTitleChanged, window_.get(), &QWidget::setWindowTitle);
    // Taken now, before the window's layout can resize the content.
    const QSize contentSize = content->size();

    QMenuBar* bar = window_->menuBar();
    QMenu* appMenu = bar->addMenu("&Quietframe");
    appMenu->addAction("Open Log File", this, &AppShell::openLogFile);
    appMenu->addSeparator();
    appMenu->addAction("Quit Quietframe", QKeySequence::Quit, qApp, &QCoreApplication::quit);
    bar->addMenu("&Help");
    const MenuCommands commands{[this] { checkForUpdates(); }, [this] { openUserGuide(); },
                                [this] { openPrivacyPolicy(); }, [this] { openLogFile(); }};
    shapeMenus(*bar, commands);
    // Shaped again at each opening, so that the menus do not keep what held when the window was
    // built. The window owns `bar`, so the captured pointer lasts as long as the menus.
    connect(appMenu, &QMenu::aboutToShow, this, [bar, commands] { shapeMenus(*bar, commands); });
    for (QAction* top : bar->actions()) {
      // The text has to equal the title given to addMenu() above, or the Help menu is no longer
      // refreshed.
      if (top->text() == "&Help") connect(top->menu(), &QMenu::aboutToShow, this, [bar, commands] { shapeMenus(*bar, commands); });
    }
    // The content opens at the size it asks for, below the menu bar.
    window_->resize(contentSize + QSize(0, bar->sizeHint().height()));
    if (QScreen* screen = QApplication::primaryScreen()) {
      // An 800 by 600 window on a free area of 1920 by 1080 at the origin goes to (560, 240).
      window_->move(screen->availableGeometry().center() - window_->rect().center());
    }
    const QByteArray frame = QSettings().value("QuietframeMain").toByteArray();
    // Comes last, so that a saved frame overrides the default size and place.
    if (!frame.isEmpty()) window_->restoreGeometry(frame);
  }
  if (!window_->isVisible()) {
    window_->winId();  // the taskbar state goes on the native window before it is shown
    updateTaskbarEntry();
  }
  // Clears the minimised bit alone, so a maximised window comes back maximised.
  window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void AppShell::showPanel() {
  if (!panel_) {
    // Qt closes a popup at a click outside it. That only hides the widget, so panel_ can be shown
    // again.
    panel_ = std::make_unique<QWidget>(nullptr, Qt::Popup);
    auto* layout = new QVBoxLayout(panel_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    if (options_.makePanel) layout->addWidget(options_.makePanel());
  }
  // The clamping below needs the size that the content has now.
  panel_->adjustSize();
  QPoint at = QCursor::pos();
  // Not every tray tells where its icon is; the pointer's position then serves instead.
  if (tray_ && !tray_->geometry().isEmpty()) at = tray_->geometry().bottomLeft();
  if (QScreen* screen = QApplication::screenAt(at)) {
    const QRect room = screen->availableGeometry();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // forbids, when the panel is wider than the screen. With room from 0 to 1919 and a panel 300
    // wide, x = 1900 becomes 1619.
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - panel_->width())));
    at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - panel_->height())));
  }
  panel_->move(at);
  panel_->show();
}

bool AppShell::writeScreenshots(const QString& folder) {
  showWindow();
  // Lets pending layout and show events run before the picture is taken.
  QApplication::processEvents();
  const bool window = window_->grab().save(folder + "/window.png");
  showPanel();
  QApplication::processEvents();
  const bool panel = panel_->grab().save(folder + "/panel.png");
  // Both pictures are attempted even if the first fails. The folder has to exist, since save()
  // does not create it.
  return window && panel;
}

void AppShell::openUserGuide() {
  // Being set is enough, even to an empty value: a line goes to standard error and no viewer
  // opens.
  if (qEnvironmentVariableIsSet("QUIETFRAME_TEST_HELP")) {
    std::fprintf(stderr, "DEBUG openUserGuide intercepted\n");
    return;
  }
  // When no guide is found, the command does nothing.
  if (const std::optional<QString> guide = userGuidePath()) options_.openFile(*guide);
}

void AppShell::openPrivacyPolicy() { options_.openFile(QStringLiteral(QF_PRIVACY_URL)); }

void AppShell::openLogFile() {
  const QString log = options_.stateDir + "/quietframe.log";
  // There may be no log yet, and then nothing is opened.
  if (QFileInfo::exists(log)) options_.openFile(log);
}

void AppShell::checkForUpdates() {
  // Blocks in its own event loop until dismissed; without a window yet, the box simply has no
  // parent.
  QMessageBox::information(window_.get(), "Check for Updates", updatesMessage());
}

}  // namespace qf::app
