#include "engine/platform/process_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/stand_in_process.h"
#include "tests/support/temp_dir.h"

namespace qf::platform {
namespace {

using testing::awaitState;
using testing::startStandIn;

TEST(ProcessTable, FindsProcessesByTheirFullExecutableNameAndOwner) {
  testing::TempDir dir;
  // Longer than the 15 characters the kernel keeps of a process's name, and
  // this test's own: tests running beside it start stand-ins of other names.
  const std::string name = "process-table-probe-" + std::to_string(::getpid());
  const std::string exe = dir / name;
  std::filesystem::copy_file("/bin/sleep", exe);
  std::filesystem::copy_file("/bin/sleep", exe + "-x");
  const pid_t a = startStandIn(exe);
  const pid_t b = startStandIn(exe);
  const pid_t other = startStandIn(exe + "-x");

  EXPECT_EQ(ProcessTable::executableName(a), name);
  EXPECT_EQ(ProcessTable::findByName(name, ::getuid()), (std::vector<pid_t>{std::min(a, b), std::max(a, b)}));
  EXPECT_EQ(ProcessTable::findByName(name, ::getuid() + 1), std::vector<pid_t>{});
  EXPECT_EQ(ProcessTable::findByName(name.substr(0, 15), ::getuid()), std::vector<pid_t>{});

  EXPECT_EQ(awaitState(a, 'S'), 'S');
  ::kill(a, SIGSTOP);
  EXPECT_EQ(awaitState(a, 'T'), 'T');
  ::kill(a, SIGCONT);
  EXPECT_EQ(awaitState(a, 'S'), 'S');

  for (pid_t p : {a, b, other}) testing::stopStandIn(p);
  EXPECT_EQ(ProcessTable::state(a), std::nullopt);
  EXPECT_EQ(ProcessTable::findByName(name, ::getuid()), std::vector<pid_t>{});
}

TEST(ProcessTable, StateFollowsTheLastParenthesisOfTheCommandName) {
  testing::TempDir proc;
  proc.write("42/stat", "42 (odd) name) T 1 42 42 0 -1\n");
  proc.write("43/stat", "43 (cut");
  EXPECT_EQ(ProcessTable::state(42, proc.path()), 'T');
  EXPECT_EQ(ProcessTable::state(43, proc.path()), std::nullopt);
  EXPECT_EQ(ProcessTable::state(44, proc.path()), std::nullopt);
}

}  // namespace
}  // namespace qf::platform
