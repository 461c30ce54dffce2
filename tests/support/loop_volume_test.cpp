#include "tests/support/loop_volume.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"

namespace qf::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;

// Waits (bounded) until `done` says yes; whether it did.
template <typename Done>
bool within30s(Done done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return done();
}

// A volume with a file on it held open by a process of the test's.
class VolumeInUse : public ::testing::TestWithParam<FileSystem> {
 protected:
  void SetUp() override {
    volume_ = std::make_unique<LoopVolume>(GetParam());
    const std::string why = volume_->mount(dir_ / "v.img", "V", "6d2f4c1e-8a3b-4c5d-9e7f-0a1b2c3d4e5f", mountPoint_, "16M");
    if (!why.empty()) GTEST_SKIP() << why;
    device_ = volume_->device();
    sequence_ = diskSequence(device_);
    file_ = dir_.write("V/held.txt", "held");
  }

  void TearDown() override {
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      waitProcess(holder_);
    }
  }

  // Starts a process that holds the file open for `seconds`; true once it
  // holds it.
  bool hold(const std::string& seconds) {
    holder_ = startProcess({"/bin/sh", "-c", "exec sleep \"$1\" 3<\"$0\"", file_, seconds}, {});
    const std::string fd = "/proc/" + std::to_string(holder_) + "/fd/3";
    return within30s([&] {
      std::error_code ec;
      return std::filesystem::read_symlink(fd, ec) == file_;
    });
  }

  TempDir dir_;
  const std::string mountPoint_ = dir_ / "V";
  std::unique_ptr<LoopVolume> volume_;
  std::string device_, sequence_, file_;
  int holder_ = -1;
};

// A file let go a moment after the test's end, while the unmount is tried
// again: the volume is gone, and nothing is left to fail the test.
TEST_P(VolumeInUse, AFileLetGoInAMomentLeavesNothing) {
  ASSERT_TRUE(hold("2"));
  const Teardown t = volume_->remove();
  EXPECT_THAT(t.left, ::testing::IsEmpty());
  EXPECT_FALSE(mountedAt(mountPoint_));
  EXPECT_FALSE(stillAttached(device_, sequence_));
}

// A file held past every try: the volume is unmounted lazily and the test
// is told that its loop device is left, by remove() and by a failure of the
// test when the volume goes; once the file is let go the device goes too.
TEST_P(VolumeInUse, AFileHeldPastEveryTryIsToldAndItsDeviceGoesOnceLetGo) {
  ASSERT_TRUE(hold("600"));
  const Teardown t = volume_->remove(milliseconds(500));
  ASSERT_EQ(t.steps.size(), 1u);
  EXPECT_THAT(t.steps[0], HasSubstr("umount " + mountPoint_ + ": "));
  EXPECT_THAT(t.steps[0], HasSubstr("held by " + std::to_string(holder_) + " sleep"));
  EXPECT_THAT(t.steps[0], HasSubstr("unmounted lazily"));
  EXPECT_FALSE(mountedAt(mountPoint_));
  ASSERT_FALSE(t.left.empty());
  EXPECT_THAT(t.left[0], HasSubstr(device_ + " is still attached"));
  EXPECT_TRUE(stillAttached(device_, sequence_));

  // The image's memory stays while the device reads it.
  const std::string memory = std::filesystem::path(volume_->imagePath()).parent_path();
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter intercept(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    volume_.reset();
  }
  ASSERT_EQ(failures.size(), 1);
  EXPECT_THAT(failures.GetTestPartResult(0).message(), HasSubstr(device_ + " is still attached"));
  EXPECT_THAT(failures.GetTestPartResult(0).message(), HasSubstr(memory + " is still mounted"));

  ::kill(holder_, SIGKILL);
  waitProcess(holder_);
  holder_ = -1;
  EXPECT_TRUE(within30s([&] { return !stillAttached(device_, sequence_); })) << device_;
  Teardown memoryGone;
  EXPECT_TRUE(unmountForGood(memory, milliseconds(0), memoryGone));
  EXPECT_THAT(memoryGone.steps, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(LoopVolume, VolumeInUse, ::testing::Values(FileSystem::ext4, FileSystem::exfat),
                         [](const auto& info) { return info.param == FileSystem::ext4 ? "ext4" : "exFAT"; });

}  // namespace
}  // namespace qf::testing
