// The application as a user meets it under a real X server and window
// manager (Xvfb and openbox): the first start with its introduction, and a
// desktop without a tray. Skipped, with the reason, where those programs are
// missing.
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include "app/tests/fake_engine.h"
#include "app/tests/x11_session.h"

namespace qf::app::testing {
namespace {

const QString kApp = QStringLiteral(QF_APP);

// An XEmbed tray host: it owns the tray selection, announces itself, and
// notes the icons that ask to be docked.
class FakeTray {
 public:
  explicit FakeTray(const X11Session& x) : x_(x) {
    xcb_connection_t* c = x.connection();
    window_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, x.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t selection = x.atom("_NET_SYSTEM_TRAY_S0");
    xcb_set_selection_owner(c, window_, selection, XCB_CURRENT_TIME);
    xcb_client_message_event_t manager{};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = x.root();
    manager.type = x.atom("MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = window_;
    xcb_send_event(c, 0, x.root(), XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
    xcb_flush(c);
  }

  // Whether an icon has asked to be docked (SYSTEM_TRAY_REQUEST_DOCK).
  bool dockRequested() {
    const xcb_atom_t opcode = x_.atom("_NET_SYSTEM_TRAY_OPCODE");
    while (xcb_generic_event_t* event = xcb_poll_for_event(x_.connection())) {
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (message->type == opcode && message->data.data32[1] == 0) docked_ = true;
      }
      std::free(event);
    }
    return docked_;
  }

 private:
  const X11Session& x_;
  xcb_window_t window_;
  bool docked_ = false;
};

class WindowX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString why = x_.start();
    if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
    QDir().mkpath(home());
    QDir().mkpath(temp_.path() + "/tmp");
  }
  void TearDown() override {
    for (QProcess* app : apps_) {
      if (app->state() == QProcess::NotRunning) continue;
      app->terminate();
      // SIGTERM quits through the event loop, which ends the engine runs
      // the application asked for.
      EXPECT_TRUE(app->waitForFinished(10000));
      EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
      if (app->state() != QProcess::NotRunning) app->kill();
      app->waitForFinished(5000);
    }
    qDeleteAll(apps_);
    // An engine run the application started may still be writing there.
    X11Session::waitUntil([&] { return QDir(home()).removeRecursively(); }, 10000);
  }

  QString home() const { return temp_.path() + "/home"; }

  // Starts the application with the real engine beside it on an empty home.
  QProcess* launch() {
    auto* app = new QProcess;
    QProcessEnvironment env = x_.environment(home());
    env.insert("TMPDIR", temp_.path() + "/tmp");  // its own single-instance socket
    app->setProcessEnvironment(env);
    app->setProcessChannelMode(QProcess::ForwardedChannels);
    app->start(kApp);
    apps_ << app;
    return app;
  }

  // Waits for a managed window titled `title`.
  xcb_window_t waitForWindow(const QString& title, int ms = 30000) {
    xcb_window_t found = XCB_WINDOW_NONE;
    X11Session::waitUntil([&] { return (found = x_.window(title)) != XCB_WINDOW_NONE; }, ms);
    return found;
  }

  // Clicks down the sidebar of `window` until a click selects a section;
  // the title it then has.
  QString clickSidebar(xcb_window_t window) {
    const QPoint origin = x_.origin(window);
    for (int y = 30; y <= 260; y += 10) {
      if (!x_.click(origin + QPoint(60, y))) return "<xdotool failed>";
      QString title;
      if (X11Session::waitUntil([&] { return (title = x_.title(window)) != "Overview — Quietframe"; }, 300)) {
        return title;
      }
    }
    return x_.title(window);
  }

  X11Session x_;
  QTemporaryDir temp_;
  QList<QProcess*> apps_;
};

TEST_F(WindowX11Test, OnAFreshInstallTheIntroductionIsOnTopAndTheSidebarTakesClicksAfterIt) {
  launch();
  const xcb_window_t main = waitForWindow("Overview — Quietframe");
  const xcb_window_t intro = waitForWindow("Welcome to Quietframe");
  ASSERT_NE(main, XCB_WINDOW_NONE) << x_.stackedTitles().join(" | ").toStdString();
  ASSERT_NE(intro, XCB_WINDOW_NONE) << x_.stackedTitles().join(" | ").toStdString();

  const bool onTop = X11Session::waitUntil(
      [&] {
        const QList<quint32> order = x_.stacking();
        return x_.activeWindow() == intro && order.indexOf(intro) > order.indexOf(main);
      },
      10000);
  ASSERT_TRUE(onTop) << "bottom to top: " << x_.stackedTitles().join(" | ").toStdString()
                     << "; focused: " << x_.title(x_.activeWindow()).toStdString();

  // Clicks on the window behind the introduction do nothing while it is open.
  ASSERT_TRUE(x_.xdotool({"key", "Escape"}));
  ASSERT_TRUE(X11Session::waitUntil([&] { return x_.window("Welcome to Quietframe") == XCB_WINDOW_NONE; }, 10000))
      << "the introduction did not take the key";
  ASSERT_TRUE(X11Session::waitUntil([&] { return x_.activeWindow() == main; }, 10000));

  const QString title = clickSidebar(main);
  EXPECT_TRUE(QStringList({"Library — Quietframe", "Devices — Quietframe", "Destinations — Quietframe",
                           "History — Quietframe", "Settings — Quietframe"})
                  .contains(title))
      << "the sidebar took no click; the window is titled " << title.toStdString();
}

TEST_F(WindowX11Test, WithoutATrayClosingMinimisesAndATrayThatStartsLaterIsUsed) {
  // Not a first start, and the window asks to leave the taskbar while there
  // is a tray icon.
  writeFile(home() + "/.config/Quietframe/Quietframe.conf", "[General]\ndidOnboard=true\nshowInDock=false\n");
  QProcess* app = launch();
  const xcb_window_t main = waitForWindow("Overview — Quietframe");
  ASSERT_NE(main, XCB_WINDOW_NONE) << x_.stackedTitles().join(" | ").toStdString();
  ASSERT_TRUE(X11Session::waitUntil([&] { return x_.wmState(main) == 1; }, 10000));
  EXPECT_FALSE(x_.hasState(main, "_NET_WM_STATE_SKIP_TASKBAR")) << "without a tray it must stay findable";

  x_.requestClose(main);
  ASSERT_TRUE(X11Session::waitUntil([&] { return x_.wmState(main) == 3; }, 10000))
      << "closing without a tray minimises; WM_STATE " << x_.wmState(main);
  EXPECT_FALSE(app->waitForFinished(500)) << "the application and its watchers keep running";

  FakeTray tray(x_);
  ASSERT_TRUE(X11Session::waitUntil([&] { return tray.dockRequested(); }, 30000))
      << "the tray that started later was not used";

  // Opened again (a second launch shows the running one), the window leaves
  // the taskbar now that the icon is in the tray, and closing only hides it.
  launch()->waitForFinished(20000);
  ASSERT_TRUE(X11Session::waitUntil([&] { return x_.wmState(main) == 1; }, 10000));
  ASSERT_TRUE(X11Session::waitUntil([&] { return x_.hasState(main, "_NET_WM_STATE_SKIP_TASKBAR"); }, 10000));
  x_.requestClose(main);
  ASSERT_TRUE(X11Session::waitUntil([&] { return x_.window("Overview — Quietframe") == XCB_WINDOW_NONE; }, 10000))
      << "with a tray icon, closing hides the window";
  EXPECT_FALSE(app->waitForFinished(500));
}

// Quit is Quit with or without a tray: closing the window may only minimise
// it, but the window must not keep the application from quitting.
TEST_F(WindowX11Test, WithoutATrayQuitEndsTheApplication) {
  writeFile(home() + "/.config/Quietframe/Quietframe.conf", "[General]\ndidOnboard=true\n");
  QProcess* app = launch();
  const xcb_window_t main = waitForWindow("Overview — Quietframe");
  ASSERT_NE(main, XCB_WINDOW_NONE) << x_.stackedTitles().join(" | ").toStdString();
  ASSERT_TRUE(X11Session::waitUntil([&] { return x_.activeWindow() == main; }, 10000));

  ASSERT_TRUE(x_.xdotool({"key", "ctrl+q"}));
  ASSERT_TRUE(app->waitForFinished(20000)) << "Quit left the application running; WM_STATE " << x_.wmState(main);
  EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app->exitCode(), 0);
}

}  // namespace
}  // namespace qf::app::testing
