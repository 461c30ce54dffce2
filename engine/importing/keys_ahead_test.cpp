/*
 * Checks the keys computed ahead on the helper thread against QuickKey::compute called directly on
 * the same files. Twenty small files, one of them missing on disk, are taken in full at several
 * distances, then with gaps and an early end.
 */
#include "engine/importing/keys_ahead.h"

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/quick_key.h"
#include "tests/support/temp_dir.h"

namespace qf::Importer {
namespace {

class KeysAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 20; ++i) {
      const std::string body(static_cast<size_t>(100 + i), static_cast<char>('a' + i));
      // Sizes run from 100 to 119 bytes, so a limit of 110 gives bytes for files 0 to 10 and none
      // for 11 to 19.
      files.push_back({dir.write("card/" + std::to_string(i) + ".jpg", body), 100 + i, {}});
    }
    files[7].path = dir / "card/gone.jpg";  // listed, then removed
  }

  testing::TempDir dir;
  std::vector<MediaScanner::Found> files;
};

// Files up to the given size come with their bytes, read with the key.
TEST_F(KeysAheadTest, GivesEachFilesKeyAsComputedInPlace) {
  // 0 makes the helper wait for every take; 64 exceeds the 20 files, so it never waits.
  for (size_t ahead : {size_t{0}, size_t{1}, size_t{4}, size_t{64}}) {
    SCOPED_TRACE(ahead);
    KeysAhead keys(files, ahead, 110);
    for (size_t i = 0; i < files.size(); ++i) {
      auto key = keys.take(i);
      auto expected = QuickKey::compute(files[i].path, files[i].size);
      ASSERT_EQ(key.ok(), expected.ok()) << i;
      if (!key.ok()) {
        EXPECT_EQ(key.error().describe(), expected.error().describe());
        continue;
      }
      EXPECT_EQ(key.value().key, expected.value());
      const auto expectedBytes = files[i].size <= 110 ? fileio::readFile(files[i].path) : std::nullopt;
      EXPECT_EQ(key.value().bytes, expectedBytes) << i;
    }
  }
}

TEST_F(KeysAheadTest, FilesCanBeSkippedAndThePassLeftEarly) {
  KeysAhead keys(files, 2, 0);
  EXPECT_EQ(keys.take(5).value().key, QuickKey::compute(files[5].path, files[5].size).value());
  // Taking 12 lets the helper go up to file 14, past the missing file 7, whose error just stays in
  // its slot. Files 15 to 19 are never started.
  EXPECT_EQ(keys.take(12).value().key, QuickKey::compute(files[12].path, files[12].size).value());
  // Destroyed with files left: the helper stops rather than waiting.
}

}  // namespace
}  // namespace qf::Importer
