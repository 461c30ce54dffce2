/*
 * Drives the desktop shell around the pages: the claim that keeps one instance running, the
 * shaping of the menu bar, the window and tray icon through start, close and reopening, and the
 * move of the program to its installed place. Effects that would leave the test are mostly passed
 * in as lambdas, through ShellOptions, MenuCommands and MoveSteps, which answer with prepared
 * values or record the call for a later check. Results that arrive through the event loop or from
 * another process are awaited with spinUntil. The widgets and local events need a live
 * QApplication.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/version.h"
#include "app/shell/app_shell.h"
#include "app/shell/installed.h"
#include "app/shell/menus.h"
#include "app/shell/single_instance.h"

namespace qf::app {
namespace {

// Runs the event loop until `done` holds or 30 seconds pass. The condition is asked once more for
// the result, so one met during the last pass still counts; it must therefore bear being called
// repeatedly.
bool spinUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

// The process id keeps test processes running side by side apart; rand() separates names within
// one process. Unseeded, it gives the same sequence in each run.
QString uniqueName() { return QString("qf-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(rand()); }

TEST(SingleInstance, ASecondLaunchShowsTheFirst) {
  const QString name = uniqueName();
  SingleInstance first(name);
  int shown = 0;
  QObject::connect(&first, &SingleInstance::showRequested, [&] { ++shown; });
  ASSERT_TRUE(first.claim());
  SingleInstance second(name);
  // The refused claim is itself the request to show: nothing else is called on `second` before the
  // first instance's signal is awaited.
  EXPECT_FALSE(second.claim());
  EXPECT_TRUE(spinUntil([&] { return shown == 1; }));
}

TEST(SingleInstance, ASocketLeftByACrashIsTakenOver) {
  const QString name = uniqueName();
  // An ordinary file with nobody listening behind it takes the place of the leftover socket.
  QFile stale(QDir::tempPath() + "/" + name);
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  SingleInstance instance(name);
  EXPECT_TRUE(instance.claim());
  SingleInstance later(name);
  EXPECT_FALSE(later.claim()) << "the new instance listens";
}

// A separator becomes "-", so one list comparison checks entries, order and grouping together.
QStringList titles(const QMenu& menu) {
  QStringList out;
  for (QAction* action : menu.actions()) out << (action->isSeparator() ? "-" : action->text());
  return out;
}

TEST(Menus, ShapedOnceHoweverOftenAskedFor) {
  QMenuBar bar;
  QMenu* app = bar.addMenu("Quietframe");
  app->addAction("About");
  app->addAction("Quit Quietframe");
  QMenu* help = bar.addMenu("Help");
  help->addAction("Search");
  int guides = 0;
  MenuCommands commands;
  commands.openUserGuide = [&] { ++guides; };
  // The same bar is shaped three times, so entries from an earlier pass must not pile up. The
  // application menu keeps its own entries and gains one before Quit, while Help loses "Search"
  // and gets a new list.
  for (int i = 0; i < 3; ++i) shapeMenus(bar, commands);
  EXPECT_EQ(titles(*app), (QStringList{"About", "Check for Updates…", "Quit Quietframe"}));
  EXPECT_EQ(titles(*help), (QStringList{"Quietframe User Guide", "Privacy Policy", "-", "Open Log File"}));
  help->actions().first()->trigger();
  EXPECT_EQ(guides, 1) << "one connection, not one per shaping";

  // With no Quit entry to insert before and no Help menu, the update entry must still be added.
  QMenuBar empty;
  empty.addMenu("Quietframe");
  shapeMenus(empty, commands);
  EXPECT_EQ(titles(*empty.actions().first()->menu()), QStringList{"Check for Updates…"});
}

// Each test gets its own state folder and its own list of opened files. The options capture the
// fixture by pointer, so a shell made from them must not outlive it; the tests keep theirs local.
class ShellTest : public ::testing::Test {
 protected:
  ShellOptions options(bool tray) {
    ShellOptions o;
    // Captured by value, because the parameter is gone by the time the shell asks.
    o.trayHostRunning = [tray] { return tray; };
    o.importActive = [] { return false; };
    o.openFile = [this](const QString& f) { opened << f; };
    o.stateDir = dir.path();
    return o;
  }
  QTemporaryDir dir;
  QStringList opened;
};

TEST_F(ShellTest, WithoutATrayTheWindowOpensEvenAtLogin) {
  struct Case {
    bool tray;
    bool atLogin;
    bool window;
  };
  // Of the four combinations only a login start with a tray stays hidden; there window() may be
  // null, which the check below allows for.
  for (const Case c : {Case{false, true, true}, Case{false, false, true}, Case{true, true, false},
                       Case{true, false, true}}) {
    SCOPED_TRACE(testing::Message() << "tray " << c.tray << " login " << c.atLogin);
    AppShell shell(options(c.tray));
    shell.start(c.atLogin);
    EXPECT_EQ(shell.window() && shell.window()->isVisible(), c.window);
    EXPECT_EQ(shell.tray() != nullptr, c.tray);
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed()) << "closing the window never ends the application";
  }
}

TEST_F(ShellTest, WithoutATrayClosingMinimisesAndALaterTrayHostIsUsed) {
  bool hostRunning = false;
  ShellOptions o = options(false);
  // Captured by reference, unlike the fixture's version, so the host can appear while the shell
  // runs. The 10 ms poll keeps the wait for it short.
  o.trayHostRunning = [&] { return hostRunning; };
  o.trayPollMs = 10;
  AppShell shell(o);
  shell.start(false);
  QMainWindow* window = shell.window();
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->close()) << "the close was refused";
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
  shell.showWindow();
  EXPECT_FALSE(window->windowState() & Qt::WindowMinimized) << "shown again, not left minimised";

  // Lets pending events run while the host is still absent; a tray icon made without asking for a
  // host would show up here.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_FALSE(shell.tray());
  hostRunning = true;
  ASSERT_TRUE(spinUntil([&] { return shell.tray() != nullptr; })) << "the tray host that started later was not used";
  EXPECT_TRUE(window->close()) << "with a tray icon, closing hides the window";
  EXPECT_FALSE(window->isVisible());
}

// The tray icon's tooltip is the window's headline, as it changes; without
// one, the application's name.
TEST_F(ShellTest, TheTrayToolTipIsTheHeadline) {
  QString headline;
  ShellOptions o = options(true);
  o.trayToolTip = [&] { return headline; };
  AppShell shell(o);
  shell.start(true);
  ASSERT_TRUE(shell.tray());
  EXPECT_EQ(shell.tray()->toolTip(), "Quietframe");
  for (const char* now : {"Everything is protected", "Importing…", "Action required"}) {
    headline = now;
    // Changing the string tells the shell nothing; updateTray makes it read the headline again.
    shell.updateTray();
    EXPECT_EQ(shell.tray()->toolTip(), now);
  }
}

TEST_F(ShellTest, TheWindowTitleFollowsItsContent) {
  ShellOptions o = options(true);
  QWidget* content = nullptr;
  o.makeWindowContent = [&] {
    content = new QWidget;
    // Set before the widget is handed over, so the first check needs the title it already has to
    // be taken over, and the second needs later changes to be followed.
    content->setWindowTitle("Overview — Quietframe");
    return content;
  };
  AppShell shell(o);
  shell.showWindow();
  EXPECT_EQ(shell.window()->windowTitle(), "Overview — Quietframe");
  content->setWindowTitle("Library — Quietframe");
  EXPECT_EQ(shell.window()->windowTitle(), "Library — Quietframe");
}

TEST_F(ShellTest, TheSameWindowComesBackAfterClosing) {
  AppShell shell(options(true));
  shell.start(true);
  shell.showWindow();
  QMainWindow* first = shell.window();
  first->close();
  EXPECT_FALSE(first->isVisible());
  shell.showWindow();
  // The pointer is used after close(), so closing must hide the window and not delete it.
  EXPECT_EQ(shell.window(), first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowTitle(), "Quietframe");
}

TEST_F(ShellTest, HelpAndLogCommands) {
  AppShell shell(options(true));
  shell.openLogFile();
  EXPECT_TRUE(opened.isEmpty()) << "no log yet";
  QFile log(dir.path() + "/quietframe.log");
  ASSERT_TRUE(log.open(QIODevice::WriteOnly));
  log.close();
  shell.openLogFile();
  EXPECT_EQ(opened, QStringList{dir.path() + "/quietframe.log"});

  // While this variable is set, the guide command writes a line to stderr and opens nothing, so
  // `opened` still holds just the log. It is removed again so that later tests in this process are
  // not affected.
  qputenv("QUIETFRAME_TEST_HELP", "");
  testing::internal::CaptureStderr();
  shell.openUserGuide();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG openUserGuide intercepted\n");
  qunsetenv("QUIETFRAME_TEST_HELP");
  EXPECT_EQ(opened.size(), 1);
  EXPECT_TRUE(updatesMessage().contains("2.2.4"));
}

TEST(Installed, TemporaryPlaces) {
  QTemporaryDir dir;
  EXPECT_TRUE(Installed::isTemporaryPlace(dir.path(), "/home/ann/Quietframe.AppImage"));
  EXPECT_TRUE(Installed::isTemporaryPlace("/tmp/.mount_QuietfXYZ/usr/bin", ""));
  EXPECT_FALSE(Installed::isTemporaryPlace(dir.path(), ""));
  EXPECT_FALSE(Installed::isTemporaryPlace(dir.path() + "/missing", ""));
  // Installed by the package manager: at home, whatever /usr is mounted as.
  EXPECT_FALSE(Installed::isTemporaryPlace("/usr/bin", ""));
  EXPECT_FALSE(Installed::isTemporaryPlace("/usr/local/bin", ""));
  // The /usr rule outranks the AppImage path: a program started from another AppImage can inherit
  // that path without being one itself.
  EXPECT_FALSE(Installed::isTemporaryPlace("/usr/bin", "/home/ann/Terminal.AppImage"));
  // The prefix must end at a folder boundary: "/usrx" begins with "/usr" but is not under it.
  EXPECT_TRUE(Installed::isTemporaryPlace("/usrx/bin", "/home/ann/Quietframe.AppImage"));
}

TEST(Installed, TheMovedCopyStartsWithoutTheAppImagesVariables) {
  QTemporaryDir dir;
  const QString program = dir.path() + "/quietframe";
  const QString seen = dir.path() + "/environment";
  {
    // The inner scope closes the script before launch: this flushes it, and Linux refuses to
    // execute a file still open for writing.
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The output is renamed into place when complete, so the wait for the file cannot end on a
    // half-written one.
    script.write(QString("#!/bin/sh\nenv > '%1.part' && mv '%1.part' '%1'\n").arg(seen).toUtf8());
  }
  QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("APPIMAGE", "/home/ann/Quietframe.AppImage");
  qputenv("APPDIR", "/tmp/.mount_QuietfXYZ");
  const std::optional<QString> error = Installed::currentSteps().launch(program);
  // Cleared before the assertions, since a failed ASSERT returns at once and would leave the
  // variables to later tests.
  qunsetenv("APPIMAGE");
  qunsetenv("APPDIR");
  ASSERT_FALSE(error) << error->toStdString();
  ASSERT_TRUE(spinUntil([&] { return QFile::exists(seen); }));
  QFile written(seen);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QByteArray env = written.readAll();
  // Proves that the environment was really written; an empty file would pass the two absence
  // checks.
  EXPECT_TRUE(env.contains("PATH=")) << env.toStdString();
  EXPECT_FALSE(env.contains("APPIMAGE=")) << env.toStdString();
  EXPECT_FALSE(env.contains("APPDIR=")) << env.toStdString();
}

TEST(Installed, MoveFlow) {
  struct Case {
    // `steps` lists the calls expected in order, including the one that fails, and `alert` is a
    // fragment of the detail text. A running destination stops the move before any step; an
    // existing one is trashed first.
    const char* name;
    bool running;
    bool exists;
    std::optional<QString> trashError, copyError, launchError;
    QStringList steps;
    QString alert;
  };
  const Case cases[] = {
      {"fresh", false, false, {}, {}, {}, {"copy", "launch", "quit"}, ""},
      {"older copy", false, true, {}, {}, {}, {"trash", "copy", "launch", "quit"}, ""},
      {"destination running", true, true, {}, {}, {}, {}, "already open"},
      {"trash fails", false, true, "busy", {}, {}, {"trash"}, "(busy). Copy it there yourself"},
      {"copy fails", false, false, {}, "disk full", {}, {"copy"}, "(disk full)"},
      {"launch fails", false, false, {}, {}, "no display", {"copy", "launch"}, "but didn't open (no display)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList steps;
    QString alert;
    Installed::MoveSteps s;
    s.source = "/s";
    // An existing destination: a file that is surely there.
    s.destination = c.exists ? QCoreApplication::applicationFilePath() : "/nonexistent/quietframe";
    s.destinationRunning = [&] { return c.running; };
    // The step is recorded before its error is returned, so "trash fails" expects {"trash"} and
    // neither copy nor launch after it.
    s.trash = [&](const QString&) { steps << "trash"; return c.trashError; };
    s.copy = [&](const QString&, const QString&) { steps << "copy"; return c.copyError; };
    s.launch = [&](const QString&) { steps << "launch"; return c.launchError; };
    s.quit = [&] { steps << "quit"; };
    s.alert = [&](const QString& message, const QString& detail) {
      EXPECT_EQ(message, "Quietframe wasn't moved");
      alert = detail;
    };
    Installed::move(s);
    EXPECT_EQ(steps, c.steps);
    // Every string contains the empty string, so contains() could not detect an unexpected alert;
    // a case without one needs its own check.
    if (QString(c.alert).isEmpty()) {
      EXPECT_TRUE(alert.isEmpty()) << alert.toStdString();
    } else {
      EXPECT_TRUE(alert.contains(c.alert)) << alert.toStdString();
    }
  }
  bool asked = false;
  // No step is assigned here: a refused offer must return before it needs one.
  Installed::MoveSteps untouched;
  Installed::offerMove([&](const QString& message, const QString&) {
    asked = message == "Install Quietframe for this user?";
    return false;
  }, untouched);
  EXPECT_TRUE(asked) << "Not Now leaves everything as it is";
}

}  // namespace
}  // namespace qf::app
