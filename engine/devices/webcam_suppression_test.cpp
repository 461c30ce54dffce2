#include "engine/devices/webcam_suppression.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "engine/core/file_io.h"
#include "engine/platform/process_table.h"
#include "tests/support/stand_in_process.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using testing::awaitState;

// Copies of sleep named like the services, started from a temporary folder.
class WebcamSuppression : public ::testing::Test {
 protected:
  void SetUp() override {
    // Real desktop services would be paused and killed along with the
    // stand-ins; leave such a session alone.
    if (!WebcamSuppressor::pids().empty()) GTEST_SKIP() << "camera services of this user are running";
    for (const auto& name : WebcamSuppressor::serviceNames) {
      std::filesystem::copy_file("/bin/sleep", dir_ / name);
    }
    ::chmod(dir_.path().c_str(), 0755);
    // Stands in for the service manager: records its arguments.
    const std::string script = dir_.write("systemctl", "#!/bin/sh\necho \"$@\" >> \"" + dir_ / "started" + "\"\n");
    ::chmod(script.c_str(), 0755);
    // Set before restore(): if an earlier test left the stopped mark, restore() starts the units,
    // and that must reach the script and not the real systemctl. What the script then records is
    // deleted below.
    WebcamSuppressor::setServiceProgram(script);
    WebcamSuppressor::restore();  // start from "nothing done"
    ::unlink((dir_ / "started").c_str());
  }
  void TearDown() override {
    for (pid_t p : started_) testing::stopStandIn(p);
    WebcamSuppressor::setServiceProgram("systemctl");
  }

  pid_t start(const std::string& name, std::optional<uid_t> uid = std::nullopt) {
    const pid_t pid = testing::startStandIn(dir_ / name, uid);
    started_.push_back(pid);
    return pid;
  }
  // A missing file reads as "", so a test can compare with "" when no unit was started.
  std::string started() { return fileio::readFile(dir_ / "started").value_or(""); }

  testing::TempDir dir_;
  std::vector<pid_t> started_;
};

TEST_F(WebcamSuppression, PausesAndResumesOnlyTheCurrentUsersServices) {
  const pid_t d1 = start("gvfsd-gphoto2");
  const pid_t d2 = start("gvfsd-gphoto2");
  const pid_t monitor = start("gvfs-gphoto2-volume-monitor");
  std::optional<pid_t> foreign;
  // Only root can start a process under another user's id; without root the checks on it are left
  // out.
  if (::geteuid() == 0) foreign = start("gvfsd-gphoto2", 65534);

  const auto pids = WebcamSuppressor::pids();
  // Service order first, then increasing ids.
  const std::vector<pid_t> ours{std::min(d1, d2), std::max(d1, d2), monitor};
  EXPECT_TRUE(std::search(pids.begin(), pids.end(), ours.begin(), ours.end()) != pids.end());
  if (foreign) {
    EXPECT_EQ(std::count(pids.begin(), pids.end(), *foreign), 0);
  }

  WebcamSuppressor::suspend();
  WebcamSuppressor::suspend();  // ids remembered twice, each resumed
  const auto paused = WebcamSuppressor::suspendedPids();
  for (pid_t p : ours) {
    EXPECT_EQ(awaitState(p, 'T'), 'T') << p;
    EXPECT_EQ(std::count(paused.begin(), paused.end(), p), 2) << p;
  }
  if (foreign) {
    EXPECT_EQ(awaitState(*foreign, 'S'), 'S');
  }

  WebcamSuppressor::restore();
  for (pid_t p : ours) EXPECT_EQ(awaitState(p, 'S'), 'S') << p;
  EXPECT_TRUE(WebcamSuppressor::suspendedPids().empty());
  EXPECT_EQ(started(), "");  // nothing was stopped, nothing is started
}

TEST_F(WebcamSuppression, StoppedServicesAreStartedAgainOnce) {
  const pid_t d = start("gvfsd-gphoto2");
  std::optional<pid_t> foreign;
  if (::geteuid() == 0) foreign = start("gvfs-gphoto2-volume-monitor", 65534);
  WebcamSuppressor::suspend();
  WebcamSuppressor::killAll();
  int status = 0;
  ASSERT_EQ(::waitpid(d, &status, 0), d);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  if (foreign) {
    EXPECT_EQ(awaitState(*foreign, 'S'), 'S');
  }
  EXPECT_TRUE(WebcamSuppressor::suspendedPids().empty());
  EXPECT_TRUE(WebcamSuppressor::killed());

  WebcamSuppressor::restore();
  EXPECT_EQ(started(), "--user start gvfs-gphoto2-volume-monitor.service\n");
  EXPECT_FALSE(WebcamSuppressor::killed());
  // The first restore() cleared the mark, so this one returns before the loop over the units and
  // the record keeps its single line.
  WebcamSuppressor::restore();
  EXPECT_EQ(started(), "--user start gvfs-gphoto2-volume-monitor.service\n");
}

TEST_F(WebcamSuppression, KillAllWithNoServiceStillMarksThemStopped) {
  WebcamSuppressor::killAll();
  EXPECT_TRUE(WebcamSuppressor::killed());
  // Nothing creates this file, so the start fails. The mark still goes, because restore() clears
  // it before it tries any unit.
  WebcamSuppressor::setServiceProgram(dir_ / "missing-program");
  WebcamSuppressor::restore();  // a program that cannot start is ignored
  EXPECT_FALSE(WebcamSuppressor::killed());
}

}  // namespace
}  // namespace qf
