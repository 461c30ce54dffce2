// The program's own answer to --help, -h and --version: given in a terminal without a display,
// and given (rather than a window) where one could be opened.
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(ProgramHelp, PrintsTheUsageOrVersionAndExitsBeforeOpeningADisplay) {
  QTemporaryDir home;  // should the application start after all, nothing of the caller's is touched
  const struct {
    const char* world;
    QStringList args;
    const char* platform;  // QT_QPA_PLATFORM; nothing: no display at all
    const char* starts;    // the output's beginning
  } cases[] = {
      {"no display", {"--help"}, nullptr, "usage: quietframe [--autostart]"},
      {"no display, at login", {"--autostart", "--help"}, nullptr, "usage: quietframe [--autostart]"},
      {"a display", {"--help"}, "offscreen", "usage: quietframe [--autostart]"},
      {"the short form", {"-h"}, nullptr, "usage: quietframe [--autostart]"},
      {"the version", {"--version"}, "offscreen", "quietframe " QF_VERSION "\n"},
  };
  for (const auto& c : cases) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"}) {
      env.remove(name);
    }
    if (c.platform) env.insert("QT_QPA_PLATFORM", c.platform);
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    env.insert("XDG_RUNTIME_DIR", home.path());
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(QF_APP), c.args);
    const bool ended = app.waitForFinished(30000);
    if (!ended) app.kill();
    ASSERT_TRUE(ended) << c.world << ": still running after 30 s";
    const QString out = QString::fromUtf8(app.readAllStandardOutput());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << c.world;
    EXPECT_EQ(app.exitCode(), 0) << c.world;
    // The application's first line, had it started, would come first.
    EXPECT_TRUE(out.startsWith(QString::fromUtf8(c.starts))) << c.world << ":\n" << out.toStdString();
    EXPECT_EQ(app.readAllStandardError(), "") << c.world;
    for (const QString& line : out.split('\n')) EXPECT_LE(line.size(), 80) << line.toStdString();
  }
}

}  // namespace
