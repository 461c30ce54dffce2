#include "tests/support/run_process.h"

#include <gtest/gtest.h>

namespace qf::testing {
namespace {

using std::chrono::seconds;

// A stuck program must fail its test in the time given and be named, not
// hold the suite: both ways of waiting kill it at the deadline.
TEST(RunProcess, AProgramPastItsDeadlineIsKilledAndNamed) {
  ProcessOptions o;
  o.deadline = seconds(1);
  const ProcessResult r = runProcess({"/bin/sh", "-c", "echo started; exec sleep 60"}, o);
  EXPECT_EQ(r.status, 128 + 9);
  EXPECT_EQ(r.out, "started\n");
  EXPECT_NE(r.err.find("/bin/sh was still running after 1 s and was killed"), std::string::npos) << r.err;

  const int pid = startProcess({"/bin/sleep", "60"}, {});
  EXPECT_EQ(waitProcess(pid, seconds(1)), 128 + 9);
}

TEST(RunProcess, AProgramWithinItsDeadlineGivesItsOwnStatusAndOutput) {
  const ProcessResult r = runProcess({"/bin/sh", "-c", "cat; echo err >&2; exit 3"}, {{}, "", "in\n"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "in\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(waitProcess(startProcess({"/bin/sh", "-c", "exit 4"}, {})), 4);
}

}  // namespace
}  // namespace qf::testing
