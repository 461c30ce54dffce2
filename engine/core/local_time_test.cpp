/*
 * Checks that toTimespec rounds seconds down on both sides of 1970, so that the nanoseconds stay
 * positive or zero.
 */
#include "engine/core/local_time.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(LocalTime, ToTimespecRoundsSecondsDown) {
  struct Case {
    int64_t micros;
    time_t sec;
    long nsec;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1'500'000, 1, 500'000'000},
      {-1, -1, 999'999'000},          // one microsecond before 1970
      {-1'000'000, -1, 0},
      {-1'500'000, -2, 500'000'000},
  };
  for (const auto& c : cases) {
    // Names the failing case by its microseconds, as the EXPECT checks let the loop run on.
    SCOPED_TRACE(c.micros);
    const struct timespec ts = toTimespec(Date(std::chrono::microseconds(c.micros)));
    EXPECT_EQ(ts.tv_sec, c.sec);
    EXPECT_EQ(ts.tv_nsec, c.nsec);
  }
}

}  // namespace
}  // namespace qf
