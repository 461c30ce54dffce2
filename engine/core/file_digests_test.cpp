// One reading gives what the two readings of QuickKey give, on either side
// of the key's head and tail, and for a file whose announced size is not its
// own.
#include "engine/core/file_digests.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/core/quick_key.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_seed.h"

namespace qf {
namespace {

TEST(FileDigests, EqualTheQuickKeyAndTheWholeDigestOfTwoReadings) {
  testing::TempDir dir;
  std::mt19937 random{testing::testSeed()};
  const int64_t edge = QuickKey::head + QuickKey::tail;
  struct Case {
    const char* name;
    int64_t bytes;      // what the file holds
    int64_t announced;  // the size the key is asked for
  };
  const Case cases[] = {
      {"empty", 0, 0},
      {"small", 40 * 1024 + 3, 40 * 1024 + 3},
      {"the head exactly", QuickKey::head, QuickKey::head},
      {"head and tail exactly, no tail read", edge, edge},
      {"one byte past, a tail read", edge + 1, edge + 1},
      {"a tail across read pieces", 9 * 1024 * 1024 + 77, 9 * 1024 * 1024 + 77},
      {"grown past the announced size", 6 * 1024 * 1024, 5 * 1024 * 1024},
      {"shorter than announced", 5 * 1024 * 1024, 6 * 1024 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(static_cast<size_t>(c.bytes), '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    const std::string path = dir / "file";
    dir.write("file", bytes);
    const auto both = FileDigests::read(path, c.announced);
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(both.value().quickKey, QuickKey::compute(path, c.announced).value());
    EXPECT_EQ(both.value().sha256, QuickKey::fullHash(path).value());
  }
  const auto missing = FileDigests::read(dir / "none", 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find(dir / "none"), std::string::npos);
}

}  // namespace
}  // namespace qf
