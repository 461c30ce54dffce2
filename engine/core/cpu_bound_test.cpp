#include "engine/core/cpu_bound.h"

#include <gtest/gtest.h>

#include <vector>

namespace qf {
namespace {

using std::chrono::milliseconds;

// A pool grows by one thread when its threads' last jobs were mostly on the
// CPU, judged over as many jobs as it has threads, and never past `most`.
TEST(CpuBound, OneMoreThreadOnlyWhileTheJobsAreBusyOnTheCpu) {
  struct Job {
    int wall, cpu;  // ms
    size_t threads;
    bool oneMore;
  };
  struct Case {
    const char* name;
    std::vector<Job> jobs;
  };
  const Case cases[] = {
      {"hashing: one more after as many jobs as threads",
       {{100, 90, 2, false}, {100, 80, 2, true}, {100, 100, 3, false}, {100, 100, 3, false}, {100, 100, 3, true}}},
      {"waiting for the device: never", {{100, 10, 2, false}, {100, 20, 2, false}, {100, 5, 2, false}, {100, 30, 2, false}}},
      {"three quarters of the time is enough", {{100, 75, 1, true}}},
      {"judged over the jobs together", {{100, 100, 2, false}, {300, 100, 2, false}}},
      {"no more than most", {{100, 100, 4, false}, {100, 100, 4, false}, {100, 100, 4, false}, {100, 100, 4, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CpuBound pool(4);
    for (size_t i = 0; i < c.jobs.size(); ++i) {
      const Job& j = c.jobs[i];
      EXPECT_EQ(pool.oneMore(milliseconds(j.wall), milliseconds(j.cpu), j.threads), j.oneMore) << "job " << i;
    }
  }
}

}  // namespace
}  // namespace qf
