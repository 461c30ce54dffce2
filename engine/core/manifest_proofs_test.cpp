#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/manifest.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using Seen = std::vector<std::pair<std::string, std::string>>;  // (path, key)

// A drive of more copies than one page holds, walked while the walk changes
// its rows: every verified copy once, in path order, rows that share a path
// across a page's end included; a walk told to stop stops.
TEST(ManifestProofs, EachVerifiedCopyAtWalksTheWholeDriveOnce) {
  testing::TempDir dir;
  auto opened = Manifest::open(dir / "manifest.db");
  ASSERT_TRUE(opened.ok());
  Manifest& m = *opened.value();
  Seen expected;
  ASSERT_TRUE(m.begin().ok());
  for (int i = 0; i < 2'100; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "k%04d", i);
    ASSERT_TRUE(m.recordImport({key, "s", 5, std::string(key) + ".jpg", "/arc/" + std::string(key) + ".jpg",
                                "2024-05-01T10:00:00.000000", "v", std::nullopt, std::nullopt})
                    .ok());
    // The first 1,500 copies lie at one path (the key orders them); the
    // others in the reverse of their keys' order.
    const std::string path = i < 1'500 ? "/usb/same.jpg" : "/usb/p" + std::to_string(9'999 - i);
    ASSERT_TRUE(m.recordCopy({key, "usb", path, std::nullopt, 5, "v"}).ok());
    ASSERT_TRUE(m.recordCopy({key, "other", "/other/" + std::string(key), std::nullopt, 5, "v"}).ok());
    if (i % 7 == 3) {
      ASSERT_TRUE(m.markCopyMissing(key, "usb").ok());
    } else {
      expected.emplace_back(path, key);
    }
  }
  ASSERT_TRUE(m.commit().ok());
  std::sort(expected.begin(), expected.end());

  Seen stopped;
  m.eachVerifiedCopyAt("usb", [&](const Manifest::RecordedCopy& c) {
    stopped.emplace_back(c.path, c.quickKey);
    return stopped.size() < 1'001;
  });
  EXPECT_EQ(stopped, Seen(expected.begin(), expected.begin() + 1'001));

  Seen seen;
  ASSERT_TRUE(m.begin().ok());
  m.eachVerifiedCopyAt("usb", [&](const Manifest::RecordedCopy& c) {
    seen.emplace_back(c.path, c.quickKey);
    EXPECT_EQ(c.size, 5);
    EXPECT_TRUE(m.markCopyMissing(c.quickKey, "usb").ok());
    return true;
  });
  ASSERT_TRUE(m.commit().ok());
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(m.verifiedCopiesAt("usb").empty());
  EXPECT_EQ(m.verifiedCopiesAt("other").size(), 2'100u);
}

}  // namespace
}  // namespace qf
