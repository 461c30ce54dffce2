#include "engine/protection/drive_full.h"

#include <gtest/gtest.h>

#include "engine/importing/mirrors.h"
#include "tests/support/mirror_test_fixture.h"

namespace qf::DriveFull {
namespace {

using qf::testing::MirrorFixture;

Staging::CapacityReader freeSpace(std::optional<int64_t> bytes) {
  return [bytes](const std::string&) { return bytes; };
}

// Full is the mark of a pass that met the drive's want of space and, now,
// less room than what waits for it: either alone is not.
TEST(DriveFull, NeedsTheMarkAndLessRoomThanWhatWaitsNow) {
  MirrorFixture fx;
  fx.addPhoto("2024/2024-05-01/a.jpg", "aaa");
  fx.addPhoto("2024/2024-05-01/b.jpg", "bbbb");
  fx.addPhoto("2024/2024-05-01/c.mov", "ccccc", "c.mov");  // the drive takes no movies
  MirrorSpec drive = fx.drive("usb");
  drive.extensions = std::set<std::string>{"jpg"};

  struct Case {
    bool marked;
    std::optional<int64_t> free;
    std::optional<Room> full;
  };
  const Case cases[] = {
      {false, 0, std::nullopt},               // a drive only smaller than its backlog
      {true, 0, Room{0, 2, 7}},               // marked and out of room
      {true, 6, Room{6, 2, 7}},               // room for one file of two
      {true, 7, std::nullopt},                // the user freed enough
      {true, std::nullopt, std::nullopt},     // its free space cannot be read
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(fx.manifest->metaSet(std::string(metaPrefix) + "usb", c.marked ? "2026-12-17T10:00:00.000000" : "").ok());
    EXPECT_EQ(now(*fx.manifest, drive, freeSpace(c.free)), c.full) << c.marked << " " << c.free.value_or(-1);
  }
  EXPECT_EQ(text("usb", Room{1536, 2, 7}), "backup drive 'usb' is full: 1.5 KiB free, 2 file(s) (7 B) waiting");
  EXPECT_EQ(text("usb", Room{std::nullopt, 1, 3}), "backup drive 'usb' is full: free space unknown, 1 file(s) (3 B) waiting");
}

// A pass without want of space keeps the mark while files still wait, and
// clears it once the drive holds them all.
TEST(DriveFull, TheMarkGoesOnlyWhenNothingWaits) {
  MirrorFixture fx;
  fx.addPhoto("2024/2024-05-01/a.jpg", "aaa");
  const MirrorSpec drive = fx.drive("usb");
  note(*fx.manifest, drive, 2, "2026-12-17T10:00:00.000000");
  note(*fx.manifest, drive, 0, "2026-12-17T10:05:00.000000");
  EXPECT_EQ(now(*fx.manifest, drive, freeSpace(0)), (Room{0, 1, 3}));

  ASSERT_EQ(Mirrors::sync(*fx.manifest, fx.archive, {drive}).at("usb").copied, 1);
  note(*fx.manifest, drive, 0, "2026-12-17T10:10:00.000000");
  EXPECT_EQ(fx.manifest->metaGet(std::string(metaPrefix) + "usb"), "");
}

}  // namespace
}  // namespace qf::DriveFull
