/*
 * Checks the pending list against real files in a temporary directory: what a save stores, that an
 * empty save removes the file, and that reading hands back objects it did not write itself.
 */
#include "engine/devices/pending_cameras.h"

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "tests/support/temp_dir.h"

namespace qf::Trust {
namespace {

TEST(PendingCameras, SaveReplacesAndEmptyDeletes) {
  testing::TempDir dir;
  // "B" before "A" shows that the given order is kept rather than sorted.
  savePendingCameras(dir.path(), {"B", "A"});
  json::Value pending = pendingCameras(dir.path());
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]["model"], "B");
  EXPECT_EQ(pending[1]["model"], "A");
  EXPECT_EQ(pending[0]["seen_at"], pending[1]["seen_at"]);
  EXPECT_TRUE(localtime::parseIsoTimestamp(pending[0]["seen_at"].get<std::string>()));

  savePendingCameras(dir.path(), {});
  EXPECT_FALSE(fileio::exists(dir / "pending_cameras.json"));
  EXPECT_TRUE(pendingCameras(dir.path()).empty());
  savePendingCameras(dir.path(), {});  // nothing to delete: no harm

  // Entries are returned as they are, other keys included.
  dir.write("pending_cameras.json", R"([{"model":"A","seen_at":"t","x":[1]},{"seen_at":"u"}])");
  // The second object has no "model" and still comes back, because reading checks for an array of
  // objects and not for their keys.
  EXPECT_EQ(pendingCameras(dir.path()),
            json::parse(R"([{"model":"A","seen_at":"t","x":[1]},{"seen_at":"u"}])"));
}

}  // namespace
}  // namespace qf::Trust
