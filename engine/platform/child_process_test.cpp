/*
 * Runs real shell scripts through runChild and compares how they ended, their code and the
 * captured error output. The deadline test has its script write two process ids to a scratch file,
 * which lets the test look for those processes after runChild has returned.
 */
#include "engine/platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <functional>
#include <thread>

#include "engine/core/file_io.h"
#include "tests/support/temp_dir.h"

namespace qf::platform {
namespace {

using Clock = std::chrono::steady_clock;
using End = ChildOutcome::End;

auto later() { return Clock::now() + std::chrono::seconds(60); }

// Waits for something another process does; the limit only keeps a broken
// build from hanging the suite.
bool eventually(const std::function<bool()>& done) {
  auto limit = Clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (Clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Gone, or a zombie nobody reaps (a container's first process may not).
bool processGone(pid_t pid) {
  // Signal 0 delivers nothing and just checks that the process exists; a failure other than ESRCH
  // leaves the answer to /proc.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  auto stat = fileio::readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  // The state letter follows the program name, which stands in parentheses and may itself contain
  // one, so the search runs from the end. In "42 (sh) Z 1" the last parenthesis is at 6 and the
  // state at 8.
  auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

TEST(RunChild, ReportsHowTheProgramEndedAndWhatItSaidOnStandardError) {
  struct Case {
    const char* script;
    End end;
    int code;
    const char* output;
  } cases[] = {
      {"exit 0", End::Exited, 0, ""},
      {"echo 'busy' >&2; echo 'on stdout'; exit 3", End::Exited, 3, "busy\n"},
      {"kill -TERM $$", End::Signalled, SIGTERM, ""},
  };
  for (const auto& c : cases) {
    auto out = runChild({"/bin/sh", "-c", c.script}, later());
    EXPECT_EQ(out.end, c.end) << c.script;
    EXPECT_EQ(out.code, c.code) << c.script;
    EXPECT_EQ(out.errorOutput, c.output) << c.script;
  }
}

TEST(RunChild, KeepsTheStartOfALongErrorOutputWithoutBlockingTheProgram) {
  // 200000 bytes are more than a Linux pipe holds by default, so the script reaches its exit 5
  // only if runChild goes on reading after the 4096 bytes it keeps.
  auto out = runChild({"/bin/sh", "-c", "head -c 200000 /dev/zero | tr '\\000' x >&2; exit 5"}, later());
  EXPECT_EQ(out.end, End::Exited);
  EXPECT_EQ(out.code, 5);
  EXPECT_EQ(out.errorOutput, std::string(4096, 'x'));
}

TEST(RunChild, MissingProgramIsNotStarted) {
  auto out = runChild({"quietframe-no-such-program"}, later());
  EXPECT_EQ(out.end, End::NotStarted);
  EXPECT_EQ(out.code, ENOENT);
  // An empty argument vector is refused before a pipe or process is made.
  EXPECT_EQ(runChild({}, later()).end, End::NotStarted);
}

TEST(RunChild, PastTheDeadlineTheProgramAndWhatItStartedAreKilled) {
  testing::TempDir dir;
  std::string pids = dir / "pids";
  // The shell starts a grandchild that holds standard error open too.
  auto out = runChild({"/bin/sh", "-c",
                       "sleep 60 & echo $$ $! > '" + pids + "'; echo started >&2; wait"},
                      Clock::now() + std::chrono::seconds(1));
  EXPECT_EQ(out.end, End::TimedOut);
  auto text = fileio::readFile(pids);
  if (!text || text->empty()) GTEST_SKIP() << "the shell was killed before it wrote its pids";
  pid_t shell = 0, sleeper = 0;
  ASSERT_EQ(std::sscanf(text->c_str(), "%d %d", &shell, &sleeper), 2) << *text;
  EXPECT_TRUE(eventually([&] { return processGone(shell); }));
  // runChild reaps the shell but not the grandchild, which disappears at a time of its own; hence
  // the polling.
  EXPECT_TRUE(eventually([&] { return processGone(sleeper); }));
}

}  // namespace
}  // namespace qf::platform
