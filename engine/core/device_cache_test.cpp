// On a file system whose files' pages are the only cache (the folder the
// tests run in), nothing stands below a file: its pages are dropped and a
// read reaches the device. A FUSE file system over a block device, where the
// device's own cache stands below, is met end to end
// (tests/e2e/device_cache_e2e_test.cpp): it needs root, loop devices and
// exfat-fuse.
#include "engine/core/device_cache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "engine/core/file_io.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

TEST(DeviceCache, AKernelFileSystemHasNothingBelowItsFiles) {
  testing::TempDir dir;
  const std::string path = dir.write("photo.jpg", std::string(10000, 'x'));
  const fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  EXPECT_EQ(DeviceCache::deviceBelow(fd.get()), std::nullopt);
  EXPECT_TRUE(DeviceCache::drop(fd.get(), path).ok());
  EXPECT_EQ(DeviceCache::whyNotReached(dir.path()), std::nullopt);
}

TEST(DeviceCache, WhatCannotBeLookedAtIsNotReached) {
  testing::TempDir dir;
  const auto why = DeviceCache::whyNotReached(dir / "missing");
  ASSERT_TRUE(why.has_value());
  EXPECT_NE(why->find(dir / "missing"), std::string::npos) << *why;
  EXPECT_FALSE(DeviceCache::drop(-1, "nothing").ok());
}

}  // namespace
}  // namespace qf
