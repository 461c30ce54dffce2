#include "engine/importing/crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace qf::Importer {
namespace {

TEST(CrewTest, ARoundRunsItsJobsSideBySideAndWaitSeesThemDone) {
  Crew crew;
  // Rounds of different widths, so threads without a job in a round sit it
  // out and take the next one.
  for (int width : {3, 1, 4, 2, 4}) {
    SCOPED_TRACE(width);
    std::latch together(width);  // passes only when every job runs at once
    std::atomic<int> done{0};
    std::vector<std::function<void()>> jobs;
    for (int i = 0; i < width; ++i)
      jobs.emplace_back([&] {
        together.arrive_and_wait();
        ++done;
      });
    crew.start(std::move(jobs));
    crew.wait();
    EXPECT_EQ(done.load(), width);
  }
}

TEST(CrewTest, EmptyJobsAndAnEmptyRoundAreSkipped) {
  Crew crew;
  std::atomic<int> done{0};
  crew.start({nullptr, [&] { ++done; }, nullptr});
  crew.wait();
  crew.start({});
  crew.wait();
  EXPECT_EQ(done.load(), 1);
}

TEST(CrewTest, TheDestructorFinishesTheRoundInFlight) {
  std::atomic<int> done{0};
  {
    Crew crew;
    crew.start({[&] { ++done; }, [&] { ++done; }});
  }
  EXPECT_EQ(done.load(), 2);
}

}  // namespace
}  // namespace qf::Importer
