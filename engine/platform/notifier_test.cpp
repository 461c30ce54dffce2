#include "engine/platform/notifier.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "engine/core/file_io.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// Waits for something a background process or thread does; the generous limit
// only keeps a broken build from hanging the suite.
bool eventually(const std::function<bool()>& done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int waitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The hexadecimal mask of a "SigBlk:" or "SigIgn:" line of /proc/<pid>/status.
uint64_t maskLine(const std::string& status, const std::string& name) {
  std::istringstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0)
      return std::stoull(line.substr(name.size() + 1), nullptr, 16);
  }
  ADD_FAILURE() << "no " << name << " line in:\n" << status;
  return ~uint64_t{0};
}

uint64_t bit(int sig) { return uint64_t{1} << (sig - 1); }

TEST(SpawnProgram, ChildStartsWithDefaultSignalsWhateverTheEngineBlocks) {
  testing::TempDir dir;
  std::string out = dir / "status";

  // What the engine does in its threads: SIGINT and SIGTERM blocked, and
  // SIGPIPE ignored (an ignored signal stays ignored across exec).
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &previous), 0);
  struct sigaction ignore {
  }, oldPipe{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &oldPipe), 0);

  auto pid = spawnProgram({"sh", "-c", "cat /proc/self/status > \"$1\"", "sh", out});

  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);

  ASSERT_TRUE(pid.has_value());
  ASSERT_EQ(waitExit(*pid), 0);
  auto status = fileio::readFile(out);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(maskLine(*status, "SigBlk"), 0u);
  EXPECT_EQ(maskLine(*status, "SigIgn") & (bit(SIGINT) | bit(SIGTERM) | bit(SIGPIPE)), 0u);
}

TEST(SpawnProgram, MissingProgramStartsNothing) {
  EXPECT_FALSE(spawnProgram({"qf-no-such-program-anywhere"}).has_value());
  EXPECT_FALSE(spawnDetached({"/nonexistent/qf-notify"}).has_value());
  EXPECT_FALSE(spawnProgram({}).has_value());
  // Nothing happens for the notifier either.
  DesktopNotifier("qf-no-such-program-anywhere").notify("Quietframe", "hello");
}

TEST(SpawnProgram, DetachedChildIsReapedWithoutTheCallerWaiting) {
  auto pid = spawnDetached({"true"});
  ASSERT_TRUE(pid.has_value());
  // A zombie keeps its /proc entry until it is reaped.
  std::string proc = "/proc/" + std::to_string(*pid);
  EXPECT_TRUE(eventually([&] { return !fileio::exists(proc); }))
      << "child " << *pid << " never reaped";
}

TEST(DesktopNotifier, PassesTitleAndMessageAsSeparateArgumentsWithoutAShell) {
  testing::TempDir dir;
  // Stands in for notify-send: writes one argument per line, then publishes
  // the file whole with a rename.
  std::string script =
      dir.write("fake-notify-send",
                "#!/bin/sh\n"
                "d=$(dirname \"$0\")\n"
                "printf '%s\\n' \"$@\" > \"$d/args.part\" && mv \"$d/args.part\" \"$d/args\"\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);

  DesktopNotifier notifier(script);
  notifier.notify("-Quietframe", "It's done; $HOME `id` \\ 'x' > y");

  ASSERT_TRUE(eventually([&] { return fileio::exists(dir / "args"); }));
  EXPECT_EQ(fileio::readFile(dir / "args").value_or(""),
            "--\n-Quietframe\nIt's done; $HOME `id` \\ 'x' > y\n");
}

}  // namespace
}  // namespace qf
