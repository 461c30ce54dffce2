/*
 * Checks two rules of the process frame: which folder becomes the state directory, and how a
 * command body's result becomes the exit status. The environment is handed in as a value, so the
 * folder cases do not depend on the variables of the test run.
 */
#include "engine/cli/frame.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qf::cli {
namespace {

TEST(StateDir, FirstRuleThatApplies) {
  struct Case {
    // The last case ends in "--state" with no value behind it, which counts as not given.
    Args args;
    ProcessEnv env;
    std::string want;
  } cases[] = {
      {{"status", "--state", "rel/dir"}, {"/env", "/home/u"}, "rel/dir"},
      {{"status"}, {"/env", "/home/u"}, "/env"},
      {{"status"}, {"", "/home/u"}, "/home/u/.quietframe"},  // set but empty: none
      {{"status"}, {std::nullopt, "/home/u"}, "/home/u/.quietframe"},
      {{"status", "--state"}, {std::nullopt, "/home/u"}, "/home/u/.quietframe"},
  };
  for (const auto& c : cases) EXPECT_EQ(stateDir(c.args, c.env), c.want);
}

TEST(RunToEndDeathTest, ExitsWithTheBodysResult) {
  EXPECT_EXIT(runToEnd([] { return 3; }), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(runToEnd([] { return 0; }), ::testing::ExitedWithCode(0), "");
  // 1000 lies outside 0..255, so the status is 1 and not 232, the low eight bits of 1000.
  EXPECT_EXIT(runToEnd([] { return 1000; }), ::testing::ExitedWithCode(1), "");
  // An exception leaving the body is one error line and 1.
  EXPECT_EXIT(runToEnd([]() -> int { throw std::runtime_error("the body broke"); }),
              ::testing::ExitedWithCode(1), "ERROR .*: the body broke\n");
}

}  // namespace
}  // namespace qf::cli
