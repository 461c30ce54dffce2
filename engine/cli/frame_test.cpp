#include "engine/cli/frame.h"

#include <gtest/gtest.h>

#include <atomic>

#include "engine/cli/main_queue.h"

namespace qf::cli {
namespace {

TEST(StateDir, FirstRuleThatApplies) {
  struct Case {
    Args args;
    ProcessEnv env;
    std::string want;
  } cases[] = {
      {{"status", "--state", "rel/dir"}, {"/env", "/home/u"}, "rel/dir"},
      {{"status"}, {"/env", "/home/u"}, "/env"},
      {{"status"}, {"", "/home/u"}, ""},
      {{"status"}, {std::nullopt, "/home/u"}, "/home/u/.quietframe"},
      {{"status", "--state"}, {std::nullopt, "/home/u"}, "/home/u/.quietframe"},
  };
  for (const auto& c : cases) EXPECT_EQ(stateDir(c.args, c.env), c.want);
}

TEST(RunAsyncDeathTest, ExitsWithTheBodysResultAfterTheMainQueueDeliversIt) {
  EXPECT_EXIT(runAsync([] { return 3; }), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(runAsync([] { return 0; }), ::testing::ExitedWithCode(0), "");
  // Work the body posts to the main queue runs on the main thread before the end.
  EXPECT_EXIT(runAsync([] {
                MainQueue::post([] { std::fputs("served on main\n", stderr); });
                return 4;
              }),
              ::testing::ExitedWithCode(4), "served on main");
  EXPECT_EXIT(runAsync([] { return 1000; }), ::testing::ExitedWithCode(1), "");
  // An exception leaving the body, or work it posted, is one error line and 1.
  EXPECT_EXIT(runAsync([]() -> int { throw std::runtime_error("the body broke"); }),
              ::testing::ExitedWithCode(1), "ERROR .*: the body broke\n");
  EXPECT_EXIT(runAsync([] {
                MainQueue::post([] { throw std::runtime_error("the block broke"); });
                return 0;
              }),
              ::testing::ExitedWithCode(1), "ERROR .*: the block broke\n");
}

TEST(MainQueue, ServesPostedBlocksInOrder) {
  std::vector<int> seen;
  MainQueue::post([&] { seen.push_back(1); });
  MainQueue::post([&] { seen.push_back(2); });
  MainQueue::serve(std::chrono::milliseconds(1));
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace qf::cli
