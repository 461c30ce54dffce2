// The single-instance socket per session: its name from the environment,
// and the built application under two X servers, as one user with two
// graphical sessions has them.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include "app/shell/single_instance.h"
#include "app/tests/x11_session.h"

namespace qf::app {
namespace {

TEST(SingleInstanceName, OnePerRuntimeFolderAndDisplay) {
  QTemporaryDir runtime;
  const QString uid = QString::number(getuid());
  struct Case {
    QString runtimeDir, wayland, display, expected;
  };
  const QString dir = runtime.path();
  const QList<Case> cases = {
      {dir, "", ":0", dir + "/quietframe-_0"},
      {dir, "", ":10.0", dir + "/quietframe-_10.0"},
      {dir, "wayland-1", ":0", dir + "/quietframe-wayland-1"},
      {dir, "/run/x/wayland 2", "", dir + "/quietframe-_run_x_wayland_2"},
      {dir + "/", "", "", dir + "/quietframe-none"},
      {"", "", ":1", "quietframe-" + uid + "-_1"},
      {"relative/run", "", ":1", "quietframe-" + uid + "-_1"},
      {dir + "/missing", "", ":1", "quietframe-" + uid + "-_1"},
  };
  for (const Case& c : cases) {
    QProcessEnvironment env;
    if (!c.runtimeDir.isEmpty()) env.insert("XDG_RUNTIME_DIR", c.runtimeDir);
    if (!c.wayland.isEmpty()) env.insert("WAYLAND_DISPLAY", c.wayland);
    if (!c.display.isEmpty()) env.insert("DISPLAY", c.display);
    EXPECT_EQ(SingleInstance::defaultName(env), c.expected)
        << c.runtimeDir.toStdString() << " " << c.wayland.toStdString() << " " << c.display.toStdString();
  }
}

}  // namespace

namespace testing {
namespace {

const QString kApp = QStringLiteral(QF_APP);

// One user, one home, two graphical sessions: each its own X server and
// runtime folder, as a remote desktop beside the local one.
class TwoSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (X11Session* x : {&a_, &b_}) {
      const QString why = x->start();
      if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
    }
    for (const QString& folder : {home(), runtime("a"), runtime("b"), temp_.path() + "/tmp"}) {
      QDir().mkpath(folder);
      QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
  }
  void TearDown() override {
    for (QProcess* app : apps_) {
      if (app->state() == QProcess::NotRunning) continue;
      app->terminate();
      if (!app->waitForFinished(10000)) app->kill();
      app->waitForFinished(5000);
    }
    qDeleteAll(apps_);
    // An engine run the application started may still be writing there.
    X11Session::waitUntil([&] { return QDir(home()).removeRecursively(); }, 10000);
  }

  QString home() const { return temp_.path() + "/home"; }
  QString runtime(const QString& session) const { return temp_.path() + "/run-" + session; }

  // Starts the application in one session; standard error is kept apart.
  QProcess* launch(const X11Session& x, const QString& session) {
    auto* app = new QProcess;
    QProcessEnvironment env = x.environment(home());
    env.insert("XDG_RUNTIME_DIR", runtime(session));
    env.insert("TMPDIR", temp_.path() + "/tmp");  // the same for both sessions
    app->setProcessEnvironment(env);
    app->setProcessChannelMode(QProcess::SeparateChannels);
    app->start(kApp);
    app->waitForStarted(10000);
    apps_ << app;
    return app;
  }

  static bool windowShown(const X11Session& x) {
    return X11Session::waitUntil([&] { return x.window("Overview — Quietframe") != XCB_WINDOW_NONE; }, 30000);
  }

  X11Session a_;
  X11Session b_;
  QTemporaryDir temp_;
  QList<QProcess*> apps_;
};

TEST_F(TwoSessionsTest, EachSessionGetsItsOwnInstanceAndAHandOverSaysSo) {
  QProcess* first = launch(a_, "a");
  ASSERT_TRUE(windowShown(a_)) << a_.stackedTitles().join(" | ").toStdString();

  // Its own window on its own display: it did not hand over to the first.
  QProcess* second = launch(b_, "b");
  ASSERT_TRUE(windowShown(b_)) << "the second session got no window: "
                               << second->readAllStandardError().toStdString();
  EXPECT_TRUE(QFile::exists(runtime("a") + "/quietframe-" + a_.display().mid(1).prepend('_')));
  EXPECT_TRUE(QFile::exists(runtime("b") + "/quietframe-" + b_.display().mid(1).prepend('_')));

  // A second launch in the first session shows the first one's window.
  QProcess* again = launch(a_, "a");
  ASSERT_TRUE(again->waitForFinished(30000));
  EXPECT_EQ(again->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(again->exitCode(), 0);
  const QStringList lines = QString::fromUtf8(again->readAllStandardError()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 1) << lines.join(" / ").toStdString();
  EXPECT_TRUE(lines[0].startsWith("Quietframe is already running in this session")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains(runtime("a"))) << lines[0].toStdString();
  EXPECT_FALSE(first->waitForFinished(0));
  EXPECT_FALSE(second->waitForFinished(0));
  EXPECT_NE(a_.window("Overview — Quietframe"), XCB_WINDOW_NONE);
  EXPECT_NE(b_.window("Overview — Quietframe"), XCB_WINDOW_NONE);
}

}  // namespace
}  // namespace testing
}  // namespace qf::app
