// "camera-list" on a machine without a USB camera.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/e2e/e2e.h"

namespace qf::e2e {
namespace {

TEST(CameraListCommand, NoCameraIsReportedAndIsNoFailure) {
  testing::TempDir home;
  testing::ProcessOptions opts;
#if defined(__SANITIZE_ADDRESS__)
  // libgphoto2's USB port driver leaks what it allocates, and is unloaded
  // before the leak check: LeakSanitizer tells that leak apart
  // (tests/sanitizers/lsan.supp) only by the libgphoto2 frame below it,
  // which the drivers, built without frame pointers, give only to the slower
  // unwinder.
  const char* asan = ::getenv("ASAN_OPTIONS");
  opts.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":fast_unwind_on_malloc=0";
#endif
  auto r = engine({"camera-list"}, home.path(), opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "no camera detected\n");
}

}  // namespace
}  // namespace qf::e2e
