/*
 * Checks ProcessTable in two ways. Two tests start real processes from copies of /bin/sleep and
 * follow them through stopping, killing and reaping against the live /proc. The other two write
 * small stat files into a temporary folder and pass it as the proc root, so awkward contents can
 * be parsed without a process having them.
 */
#include "engine/platform/process_table.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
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
  // A name that merely begins with the wanted one: it must not be found, just as the 15-character
  // prefix below must not be.
  std::filesystem::copy_file("/bin/sleep", exe + "-x");
  const pid_t a = startStandIn(exe);
  const pid_t b = startStandIn(exe);
  const pid_t other = startStandIn(exe + "-x");

  EXPECT_EQ(ProcessTable::executableName(a), name);
  // The ids are put in order here because findByName promises increasing ids, while a need not be
  // smaller than b.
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
  // Reading from the first closing parenthesis would give 'n' of "name"; only the last one leads
  // to 'T'.
  proc.write("42/stat", "42 (odd) name) T 1 42 42 0 -1\n");
  // No closing parenthesis at all, so there is no state to find. Process 44 below has no stat file
  // whatever.
  proc.write("43/stat", "43 (cut");
  EXPECT_EQ(ProcessTable::state(42, proc.path()), 'T');
  EXPECT_EQ(ProcessTable::state(43, proc.path()), std::nullopt);
  EXPECT_EQ(ProcessTable::state(44, proc.path()), std::nullopt);
}

TEST(ProcessTable, AnIdentityNamesOneRunOfAProcess) {
  testing::TempDir dir;
  const std::string exe = dir / ("identity-probe-" + std::to_string(::getpid()));
  std::filesystem::copy_file("/bin/sleep", exe);
  const pid_t pid = startStandIn(exe);
  const auto id = ProcessTable::identity(pid);
  ASSERT_TRUE(id);
  EXPECT_TRUE(ProcessTable::running(*id));
  EXPECT_NE(ProcessTable::identity(::getpid()), id);
  EXPECT_TRUE(ProcessTable::running(ProcessTable::identity(::getpid()).value()));
  // The same pid started at another time, or on another boot, is another process.
  const std::string boot = id->substr(0, id->find('/'));
  EXPECT_FALSE(ProcessTable::running(boot + "/" + std::to_string(pid) + "/1"));
  EXPECT_FALSE(ProcessTable::running("other-boot" + id->substr(boot.size())));
  // In turn: empty, no separators, a pid that is no number, and a negative pid.
  for (const char* malformed : {"", "x", "a/b/c", "a/-1/2"}) EXPECT_FALSE(ProcessTable::running(malformed));

  // Killed and not yet reaped (a zombie), then reaped: gone both times.
  ::kill(pid, SIGKILL);
  // The signal takes effect some time after kill returns, so the test waits for the zombie state
  // before it asks running.
  EXPECT_EQ(awaitState(pid, 'Z'), 'Z');
  EXPECT_FALSE(ProcessTable::running(*id));
  ::waitpid(pid, nullptr, 0);
  EXPECT_FALSE(ProcessTable::running(*id));
  EXPECT_EQ(ProcessTable::identity(pid), std::nullopt);
}

TEST(ProcessTable, TheStartTimeIsTheFieldAfterTheCommandName) {
  testing::TempDir proc;
  proc.write("sys/kernel/random/boot_id", "b00t\n");
  // The state S is field 3 of the line, so 1 to 18 are fields 4 to 21 and 777 is field 22, the
  // start time. The ") " inside the name would shift the count if parsing began there.
  proc.write("42/stat", "42 (a ) b) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 777 19 20\n");
  // The line ends long before the start time, which must give no identity rather than a wrong one.
  proc.write("43/stat", "43 (short) S 1 2 3\n");
  EXPECT_EQ(ProcessTable::identity(42, proc.path()), "b00t/42/777");
  EXPECT_EQ(ProcessTable::identity(43, proc.path()), std::nullopt);
  EXPECT_TRUE(ProcessTable::running("b00t/42/777", proc.path()));
  EXPECT_FALSE(ProcessTable::running("b00t/42/778", proc.path()));
}

}  // namespace
}  // namespace qf::platform
