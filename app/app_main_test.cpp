// The program's own answer to --help, -h and --version: given in a terminal without a display,
// and given (rather than a window) where one could be opened.
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Starts the application with `args` in a home of its own, without a display
// (with `platform` as QT_QPA_PLATFORM when given), and waits up to 30 s for
// it to end; false when it had to be killed.
bool runApp(QProcess& app, const QTemporaryDir& home, const QStringList& args, const char* platform = nullptr) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"}) {
    env.remove(name);
  }
  if (platform) env.insert("QT_QPA_PLATFORM", platform);
  env.insert("HOME", home.path());
  env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
  env.insert("XDG_RUNTIME_DIR", home.path());
  app.setProcessEnvironment(env);
  app.start(QStringLiteral(QF_APP), args);
  const bool ended = app.waitForFinished(30000);
  if (!ended) app.kill();
  return ended;
}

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
    QProcess app;
    const bool ended = runApp(app, home, c.args, c.platform);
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

// An option that is neither the program's nor Qt's, or an operand, is refused
// in one line with exit status 2 before Qt starts (without a display Qt would
// abort); Qt's own options pass on to Qt.
TEST(ProgramHelp, RefusesWhatItDoesNotKnowBeforeQtStarts) {
  QTemporaryDir home;
  const struct {
    QStringList args;
    const char* err;  // nothing: refused by none, the usage printed
  } cases[] = {
      {{"--bogus"}, "quietframe: unknown option '--bogus' (quietframe --help lists the options)\n"},
      {{"--autostart", "-x"}, "quietframe: unknown option '-x' (quietframe --help lists the options)\n"},
      {{"photos"}, "quietframe: unexpected argument 'photos' (quietframe --help lists the options)\n"},
      {{"-platform", "offscreen", "--help"}, nullptr},
      {{"--style=fusion", "-reverse", "--help"}, nullptr},
  };
  for (const auto& c : cases) {
    QProcess app;
    const bool ended = runApp(app, home, c.args);
    const std::string what = c.args.join(' ').toStdString();
    ASSERT_TRUE(ended) << what;
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << what;
    if (c.err) {
      EXPECT_EQ(app.exitCode(), 2) << what;
      EXPECT_EQ(app.readAllStandardError().toStdString(), c.err);
      EXPECT_EQ(app.readAllStandardOutput(), "") << what;
    } else {
      EXPECT_EQ(app.exitCode(), 0) << what;
      EXPECT_TRUE(app.readAllStandardOutput().startsWith("usage: quietframe")) << what;
    }
  }
}

}  // namespace
