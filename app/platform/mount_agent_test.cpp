#include "app/platform/mount_agent.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/platform/fake_service_manager.h"

namespace qf::app {
namespace {

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

class MountAgentTest : public ::testing::Test {
 public:
  MountAgent::Places places() const {
    return {dir.path() + "/config/systemd/user", "ann", "/opt/Quiet Frame/bin/quietframe-native",
            "/home/ann/.quietframe"};
  }
  QString pathFile() const { return places().unitDir + "/quietframe-mount.path"; }
  QString serviceFile() const { return places().unitDir + "/quietframe-mount.service"; }

  QTemporaryDir dir;
  FakeServiceManager manager;
};

TEST(MountAgentUnits, GoldenTextEscapesSpacesPercentQuotesAndDollars) {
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

TEST(MountAgentUnits, LineBreakInAPathWritesNothing) {
  EXPECT_FALSE(MountAgent::serviceUnit({"/u", "ann", "/opt/a\nb", "/s"}));
  EXPECT_FALSE(MountAgent::serviceUnit({"/u", "ann", "/opt/e", "/s\n[Service]"}));
  EXPECT_FALSE(MountAgent::pathUnit({"/u", "a\nb", "/opt/e", "/s"}));
}

TEST_F(MountAgentTest, FirstInstallWritesBothUnitsThenReloadsAndEnables) {
  MountAgent::ensure(places(), false, manager);
  EXPECT_EQ(readFile(pathFile()), MountAgent::pathUnit(places())->toUtf8());
  EXPECT_EQ(readFile(serviceFile()), MountAgent::serviceUnit(places())->toUtf8());
  EXPECT_EQ(manager.calls, (QList<QStringList>{{"daemon-reload"}, {"enable", "--now", "quietframe-mount.path"}}));
}

TEST_F(MountAgentTest, UnchangedUnitsCallNothing) {
  MountAgent::ensure(places(), false, manager);
  manager.calls.clear();
  MountAgent::ensure(places(), false, manager);
  EXPECT_TRUE(manager.calls.isEmpty());
}

TEST_F(MountAgentTest, AChangedOrMissingUnitIsRewrittenAndReloaded) {
  struct Case {
    const char* name;
    std::function<void(MountAgentTest&)> spoil;
  };
  const Case cases[] = {
      {"older engine path", [](MountAgentTest& t) { writeFile(t.serviceFile(), "ExecStart=/old/engine run --auto\n"); }},
      {"path unit removed", [](MountAgentTest& t) { QFile::remove(t.pathFile()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MountAgent::ensure(places(), false, manager);
    c.spoil(*this);
    manager.calls.clear();
    MountAgent::ensure(places(), false, manager);
    EXPECT_EQ(readFile(serviceFile()), MountAgent::serviceUnit(places())->toUtf8());
    EXPECT_EQ(readFile(pathFile()), MountAgent::pathUnit(places())->toUtf8());
    EXPECT_EQ(manager.calls, (QList<QStringList>{{"daemon-reload"}, {"enable", "--now", "quietframe-mount.path"}}));
  }
}

TEST_F(MountAgentTest, TemporaryPlaceOrMissingEngineDoesNothing) {
  MountAgent::Places noEngine = places();
  noEngine.enginePath.clear();
  MountAgent::ensure(noEngine, false, manager);
  MountAgent::ensure(places(), true, manager);
  EXPECT_FALSE(QFile::exists(pathFile()));
  EXPECT_FALSE(QFile::exists(serviceFile()));
  EXPECT_TRUE(manager.calls.isEmpty());
}

TEST(SystemctlManager, RunsTheProgramForTheUserWithAnArgumentVector) {
  QTemporaryDir dir;
  const QString program = dir.path() + "/systemctl";
  writeFile(program, QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1/calls'; done\n")
                         .arg(dir.path())
                         .toUtf8());
  QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  SystemctlManager(program).run({"enable", "--now", "a b;$(x)"});
  EXPECT_EQ(readFile(dir.path() + "/calls"), "--user\nenable\n--now\na b;$(x)\n");
  SystemctlManager(dir.path() + "/missing").run({"daemon-reload"});  // not there: ignored
}

}  // namespace
}  // namespace qf::app
