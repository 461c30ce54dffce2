// "camera-list" on a machine without a USB camera.
#include <gtest/gtest.h>

#include "tests/e2e/e2e.h"

namespace qf::e2e {
namespace {

TEST(CameraListCommand, NoCameraIsReportedAndIsNoFailure) {
  testing::TempDir home;
  auto r = engine({"camera-list"}, home.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "no camera detected\n");
}

}  // namespace
}  // namespace qf::e2e
