/*
 * Checks the mount agent's unit texts, the systemctl calls that ensure() makes and their order,
 * and SystemctlManager itself against small shell scripts. The ensure() tests write real unit
 * files into temporary folders but use a fake manager that records each call and can be told which
 * ones fail. Expected call lists are compared whole, so an extra, missing or reordered call fails
 * a test. A call list has to be cleared before a second ensure() on the same manager is judged.
 */
#include "app/platform/mount_agent.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/platform/fake_service_manager.h"

namespace qf::app {
namespace {

// A missing file reads as empty, which differs from any unit text the tests expect.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE needs it; a failure leaves only this helper, and the calling
// test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// The members are public because the lambdas in a case table reach them through a MountAgentTest
// reference, which protected access would not allow.
class MountAgentTest : public ::testing::Test {
 public:
  MountAgent::Places places() const {
    // installedUnitDir keeps its empty default, so ensure() writes units of its own. The unit
    // folder does not exist at first, and the space in the engine's path needs the quoting in
    // ExecStart=.
    return {dir.path() + "/config/systemd/user", "ann", "/opt/Quiet Frame/bin/quietframe-native",
            "/home/ann/.quietframe"};
  }
  QString pathFile() const { return places().unitDir + "/quietframe-mount.path"; }
  QString serviceFile() const { return places().unitDir + "/quietframe-mount.service"; }

  QTemporaryDir dir;
  FakeServiceManager manager;
};

TEST(MountAgentUnits, GoldenTextEscapesSpacesPercentQuotesAndDollars) {
  // The engine's path holds every character that execArgument() treats specially, while the user
  // and the state folder hold only the "%" that unitPath() doubles.
  const MountAgent::Places odd{"/unused", "a%b", "/opt/My \"Apps\"/100%/$HOME\\bin/quietframe-native",
                               "/home/ann/state 50%"};
  EXPECT_EQ(MountAgent::pathUnit(odd),
            QString("[Unit]\n"
                    "Description=Quietframe: import a card when a volume is mounted\n"
                    "\n"
                    "[Path]\n"
                    "PathChanged=/media/a%%b\n"
                    "PathChanged=/run/media/a%%b\n"
                    "Unit=quietframe-mount.service\n"
                    "\n"
                    "[Install]\n"
                    "WantedBy=default.target\n"));
  // Inside the quoted argument a quote and a backslash gain a backslash, and "%" and "$" are
  // doubled: 100% becomes 100%% and $HOME becomes $$HOME. The log paths stand unquoted, with the
  // space as it is and only "%" doubled.
  EXPECT_EQ(MountAgent::serviceUnit(odd),
            QString("[Unit]\n"
                    "Description=Quietframe: import the mounted cards\n"
                    "\n"
                    "[Service]\n"
                    "Type=oneshot\n"
                    "ExecStart=\"/opt/My \\\"Apps\\\"/100%%/$$HOME\\\\bin/quietframe-native\" run --auto\n"
                    "StandardOutput=append:/home/ann/state 50%%/launchd.log\n"
                    "StandardError=append:/home/ann/state 50%%/launchd.log\n"));
}

// The package's units hold no one's name or home: systemd's specifiers stand
// for them, and the engine keeps its own state folder.
TEST(MountAgentUnits, InstalledUnitsNameTheInstalledEngineAndEveryUser) {
  // pathUnit() takes "%u" for a login name and doubles its "%", so undoing that must give the
  // package's text, where "%u" stays a specifier.
  EXPECT_EQ(MountAgent::installedPathUnit(), MountAgent::pathUnit({"/unused", "%u", "/e", "/s"})->replace("%%u", "%u"));
  EXPECT_TRUE(MountAgent::installedPathUnit().contains("\nPathChanged=/media/%u\nPathChanged=/run/media/%u\n"));
  EXPECT_EQ(MountAgent::installedServiceUnit("/usr/bin/quietframe-native"),
            QString("[Unit]\n"
                    "Description=Quietframe: import the mounted cards\n"
                    "\n"
                    "[Service]\n"
                    "Type=oneshot\n"
                    "ExecStart=\"/usr/bin/quietframe-native\" run --auto\n"
                    "StandardOutput=append:%h/.quietframe/launchd.log\n"
                    "StandardError=append:%h/.quietframe/launchd.log\n"));
}

TEST(MountAgentUnits, LineBreakInAPathWritesNothing) {
  // Each function refuses only what it writes: the service unit checks the engine's path and the
  // state folder, the path unit checks the user.
  EXPECT_FALSE(MountAgent::serviceUnit({"/u", "ann", "/opt/a\nb", "/s"}));
  EXPECT_FALSE(MountAgent::serviceUnit({"/u", "ann", "/opt/e", "/s\n[Service]"}));
  EXPECT_FALSE(MountAgent::pathUnit({"/u", "a\nb", "/opt/e", "/s"}));
  EXPECT_FALSE(MountAgent::installedServiceUnit("/opt/a\nb"));
}

// The arguments as ensure() passes them; "--user" is missing here because SystemctlManager puts it
// in front itself.
const QStringList kIsActive{"is-active", "--quiet", "quietframe-mount.path"};
const QStringList kEnable{"enable", "--now", "quietframe-mount.path"};

TEST_F(MountAgentTest, FirstInstallWritesBothUnitsThenReloadsEnablesAndChecks) {
  EXPECT_EQ(MountAgent::ensure(places(), false, manager), (SetupCheck{true, std::nullopt}));
  EXPECT_EQ(readFile(pathFile()), MountAgent::pathUnit(places())->toUtf8());
  EXPECT_EQ(readFile(serviceFile()), MountAgent::serviceUnit(places())->toUtf8());
  // The reload comes before enabling so that systemd knows the new files. No "is-active" goes
  // first, since units just written are enabled in any case.
  EXPECT_EQ(manager.calls, (QList<QStringList>{{"daemon-reload"}, kEnable, kIsActive}));
}

TEST_F(MountAgentTest, UnchangedUnitsAreOnlyCheckedAndEnabledAgainWhenStopped) {
  // Puts the units in place; its calls are dropped so that only those of the second run are
  // compared.
  MountAgent::ensure(places(), false, manager);
  manager.calls.clear();
  EXPECT_TRUE(MountAgent::ensure(places(), false, manager).working);
  EXPECT_EQ(manager.calls, QList<QStringList>{kIsActive});

  // Stopped, and it stays stopped: enabled once more, then told.
  manager.calls.clear();
  // Makes both "is-active" calls fail while "enable" still succeeds, so the failure comes from the
  // last check and not from a refused command.
  manager.failing = {{"is-active"}};
  const SetupCheck stopped = MountAgent::ensure(places(), false, manager);
  EXPECT_EQ(manager.calls, (QList<QStringList>{kIsActive, kEnable, kIsActive}));
  EXPECT_FALSE(stopped.working);
  EXPECT_EQ(stopped.failure, "quietframe-mount.path is not active after it was enabled");
}

TEST_F(MountAgentTest, AChangedOrMissingUnitIsRewrittenAndReloaded) {
  struct Case {
    const char* name;
    // Damages one of the two units after a good set-up.
    std::function<void(MountAgentTest&)> spoil;
  };
  const Case cases[] = {
      {"older engine path", [](MountAgentTest& t) { writeFile(t.serviceFile(), "ExecStart=/old/engine run --auto\n"); }},
      {"path unit removed", [](MountAgentTest& t) { QFile::remove(t.pathFile()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings both units up to date first, so that each case starts with exactly one thing wrong.
    MountAgent::ensure(places(), false, manager);
    c.spoil(*this);
    manager.calls.clear();
    MountAgent::ensure(places(), false, manager);
    // Both files are compared, because a difference in either one has both written anew.
    EXPECT_EQ(readFile(serviceFile()), MountAgent::serviceUnit(places())->toUtf8());
    EXPECT_EQ(readFile(pathFile()), MountAgent::pathUnit(places())->toUtf8());
    EXPECT_EQ(manager.calls, (QList<QStringList>{{"daemon-reload"}, kEnable, kIsActive}));
  }
}

// Every way the set-up fails ends it there and says why; nothing is
// reported as working.
TEST_F(MountAgentTest, AFailedSetUpIsReportedWithTheSystemsReason) {
  struct Case {
    const char* name;
    QList<QStringList> failing;
    bool unwritable;
    QString failure;  // what the reason holds
    // The calls up to and including the failing one; nothing may follow it.
    QList<QStringList> calls;
  };
  const Case cases[] = {
      {"no user instance", {{"daemon-reload"}}, false,
       "systemctl --user daemon-reload: Failed to connect to bus: No medium found", {{"daemon-reload"}}},
      {"enable refused", {kEnable}, false,
       "systemctl --user enable --now quietframe-mount.path: Failed to connect to bus", {{"daemon-reload"}, kEnable}},
      {"unit folder not writable", {}, true, "quietframe-mount.service: ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir fresh;
    MountAgent::Places at = places();
    // A new folder for each case, so the units are missing and ensure() has to write them.
    at.unitDir = fresh.path() + "/systemd/user";
    if (c.unwritable) {
      // A plain file in the place of "systemd" keeps the unit folder from being created, whatever
      // the user's rights. The service unit is written first, so the reason names that file and no
      // systemctl call is made.
      writeFile(fresh.path() + "/systemd", "a file where the folder goes");
    }
    FakeServiceManager failingManager;
    failingManager.failing = c.failing;
    const SetupCheck check = MountAgent::ensure(at, false, failingManager);
    EXPECT_FALSE(check.working);
    ASSERT_TRUE(check.failure);
    // Looks for a part of the reason only, as the full one for a file begins with the temporary
    // folder's path.
    EXPECT_TRUE(check.failure->contains(c.failure)) << check.failure->toStdString();
    EXPECT_EQ(failingManager.calls, c.calls);
  }
}

// The installed application enables the package's units and writes none of
// its own; the copies it wrote before the package carried them go, others
// stay.
TEST_F(MountAgentTest, TheInstalledApplicationEnablesThePackagesUnits) {
  const QStringList kDisable{"disable", "quietframe-mount.path"};
  // Names another engine than places() does, so it is not the text ensure() would write.
  const QByteArray buildTreeService = "ExecStart=\"/home/ann/src/build/app/quietframe-native\" run --auto\n";
  struct Case {
    const char* name;
    bool ownCopies;                  // the user's folder holds the units this application wrote
    std::optional<QByteArray> service;  // else this service unit there
    QList<QStringList> failing;
    QList<QStringList> calls;
    // A failing "disable" ends the set-up before a file is removed, so in that case the copies are
    // still there for a later start.
    std::optional<QString> failure;  // what the reason starts with; nothing: working
    bool copiesLeft;
  };
  const Case cases[] = {
      {"first start", false, std::nullopt, {}, {kIsActive}, std::nullopt, false},
      {"stopped", false, std::nullopt, {{"is-active"}}, {kIsActive, kEnable, kIsActive},
       "quietframe-mount.path is not active after it was enabled", false},
      {"its own earlier units", true, std::nullopt, {}, {kDisable, {"daemon-reload"}, kIsActive}, std::nullopt, false},
      {"its own earlier units, no user manager", true, std::nullopt, {kDisable}, {kDisable},
       "systemctl --user disable quietframe-mount.path: ", true},
      {"a build tree's units", false, buildTreeService, {}, {kIsActive}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir fresh;
    MountAgent::Places at = places();
    at.unitDir = fresh.path() + "/systemd/user";
    at.installedUnitDir = fresh.path() + "/usr/lib/systemd/user";
    ASSERT_TRUE(QDir().mkpath(at.installedUnitDir));
    // Both files have to exist before ensure() takes the package's units for installed; it does
    // not read what they hold.
    writeFile(at.installedUnitDir + "/quietframe-mount.path", MountAgent::installedPathUnit().toUtf8());
    writeFile(at.installedUnitDir + "/quietframe-mount.service",
              MountAgent::installedServiceUnit(at.enginePath)->toUtf8());
    if (c.ownCopies || c.service) {
      ASSERT_TRUE(QDir().mkpath(at.unitDir));
      // The path unit is the application's own text in either case. With a foreign service unit
      // beside it the pair no longer matches, so both files must stay.
      writeFile(at.unitDir + "/quietframe-mount.path", MountAgent::pathUnit(at)->toUtf8());
      writeFile(at.unitDir + "/quietframe-mount.service",
                c.service ? *c.service : MountAgent::serviceUnit(at)->toUtf8());
    }
    FakeServiceManager systemctl;
    systemctl.failing = c.failing;
    const SetupCheck check = MountAgent::ensure(at, false, systemctl);
    EXPECT_EQ(systemctl.calls, c.calls);
    EXPECT_EQ(check.working, !c.failure);
    const QString said = check.failure.value_or("");
    EXPECT_TRUE(said.startsWith(c.failure.value_or(""))) << said.toStdString();
    // Where no copies were placed, this also shows that ensure() wrote none.
    EXPECT_EQ(QFile::exists(at.unitDir + "/quietframe-mount.path"), c.copiesLeft);
    EXPECT_EQ(QFile::exists(at.unitDir + "/quietframe-mount.service"), c.copiesLeft);
    if (c.service) {
      // Being left alone means the same bytes, not just a file of that name.
      EXPECT_EQ(readFile(at.unitDir + "/quietframe-mount.service"), *c.service);
    }
  }
}

// Without the package's units where they should be, it writes its own.
TEST_F(MountAgentTest, WithoutThePackagesUnitsItWritesItsOwn) {
  MountAgent::Places at = places();
  // The folder is named but never created, so the check for the package's units fails and ensure()
  // goes on to write its own.
  at.installedUnitDir = dir.path() + "/usr/lib/systemd/user";
  EXPECT_TRUE(MountAgent::ensure(at, false, manager).working);
  EXPECT_EQ(readFile(serviceFile()), MountAgent::serviceUnit(at)->toUtf8());
  EXPECT_EQ(manager.calls, (QList<QStringList>{{"daemon-reload"}, kEnable, kIsActive}));
}

TEST_F(MountAgentTest, TemporaryPlaceOrMissingEngineDoesNothing) {
  MountAgent::Places noEngine = places();
  noEngine.enginePath.clear();
  // A default SetupCheck is neither working nor failed, which sets a skipped set-up apart from a
  // broken one.
  EXPECT_EQ(MountAgent::ensure(noEngine, false, manager), SetupCheck{});
  EXPECT_EQ(MountAgent::ensure(places(), true, manager), SetupCheck{});
  EXPECT_FALSE(QFile::exists(pathFile()));
  EXPECT_FALSE(QFile::exists(serviceFile()));
  EXPECT_TRUE(manager.calls.isEmpty());
}

TEST(SystemctlManager, RunsTheProgramForTheUserWithAnArgumentVectorAndTellsFailures) {
  QTemporaryDir dir;
  // Writes an executable shell script to run in systemctl's place and returns its path. The
  // permissions are set afterwards because a newly created file is not executable.
  const auto script = [&](const QString& name, const QString& body) {
    const QString program = dir.path() + "/" + name;
    writeFile(program, ("#!/bin/sh\n" + body).toUtf8());
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return program;
  };
  // Appends each argument to "calls" on a line of its own, so an argument that was split would
  // show as extra lines.
  const QString recorder =
      script("systemctl", QString("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1/calls'; done\n").arg(dir.path()));
  // The last argument holds a space, ";" and "$(x)", which a shell would split or expand. It has
  // to arrive unchanged and as one argument.
  EXPECT_EQ(SystemctlManager(recorder).run({"enable", "--now", "a b;$(x)"}), std::nullopt);
  EXPECT_EQ(readFile(dir.path() + "/calls"), "--user\nenable\n--now\na b;$(x)\n");

  struct Case {
    const char* name;
    QString program;
    // 200 ms for the script that sleeps 30 s, told as "0.2 s"; the others get 10 s so that a slow
    // machine does not turn their failure into a missed deadline.
    int deadlineMs;
    QString failure;
  };
  const Case cases[] = {
      {"refused", script("refuses", "echo 'Failed to connect to bus: No medium found' >&2\nexit 1\n"), 10000,
       "systemctl --user daemon-reload: Failed to connect to bus: No medium found"},
      {"silent failure", script("silent", "exit 3\n"), 10000, "systemctl --user daemon-reload: exit status 3"},
      {"stuck", script("stuck", "exec sleep 30\n"), 200, "systemctl --user daemon-reload: no answer after 0.2 s"},
      {"missing", dir.path() + "/missing", 10000, "systemctl --user daemon-reload: "},
  };
  for (const Case& c : cases) {
    const auto failure = SystemctlManager(c.program, c.deadlineMs).run({"daemon-reload"});
    ASSERT_TRUE(failure) << c.name;
    // Only the start is compared, since the missing program's case leaves the reason after the
    // colon open. The message says "systemctl --user" whatever the script is called.
    EXPECT_TRUE(failure->startsWith(c.failure)) << c.name << ": " << failure->toStdString();
  }
}

}  // namespace
}  // namespace qf::app
