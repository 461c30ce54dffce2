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
    char key[16];  // room for any int, which GCC cannot bound here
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

// A source found differing is marked until a read settles it; the bytes
// two reads agree on become the file's: its digest, its proven archive copy,
// every other copy damaged (keeping the digest it was proven against), the
// mark gone and the source's size and time proven.
TEST(ManifestProofs, ASourceFoundDifferingIsMarkedUntilItsTrueBytesAreTaken) {
  testing::TempDir dir;
  auto m = Manifest::open(dir / "manifest.db").value();
  ASSERT_TRUE(m->recordImport({"k1", "wrong", 5, "a.jpg", "/arc/a.jpg", "t", "v", std::nullopt, std::nullopt}).ok());
  ASSERT_TRUE(m->recordCopy({"k1", "usb", "/usb/a.jpg", std::nullopt, 5, "v"}).ok());
  EXPECT_FALSE(m->anySourceDiffers());
  EXPECT_FALSE(m->sourceDiffers("k1"));

  ASSERT_TRUE(m->markSourceDiffers("k1", std::nullopt, "t1", "/card/a.jpg").ok());
  ASSERT_TRUE(m->markSourceDiffers("k1", std::string("true"), "t2", "/card/a.jpg").ok());  // replaces
  const auto mark = m->sourceDiffers("k1");
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->sha256, std::optional<std::string>("true"));
  EXPECT_EQ(mark->foundAt, "t2");
  EXPECT_EQ(mark->foundIn, "/card/a.jpg");
  EXPECT_TRUE(m->anySourceDiffers());

  ASSERT_TRUE(m->takeTrueBytes("k1", "true", 5, 1'000'000, "t3", "a wrong read").ok());
  EXPECT_FALSE(m->sourceDiffers("k1"));
  EXPECT_EQ(m->sourceProof("k1", 5, 1'000'000), Manifest::SourceProof::same);
  EXPECT_EQ(m->verifiedDestinations("k1"), std::vector<std::string>{"archive"});
  for (const auto& copy : m->allCopies()) {
    SCOPED_TRACE(copy.destId);
    EXPECT_EQ(copy.sha256, copy.destId == "archive" ? "true" : "wrong");
    EXPECT_EQ(copy.damaged, copy.destId != "archive");
  }

  ASSERT_TRUE(m->markSourceDiffers("k1", std::nullopt, "t4", "x").ok());
  ASSERT_TRUE(m->clearSourceDiffers("k1").ok());
  EXPECT_FALSE(m->anySourceDiffers());
}

}  // namespace
}  // namespace qf

namespace qf {
namespace {

// A copy found damaged stops counting at once and says when and why; a
// proven copy in its place (recorded again, or stamped by a read that
// proved it) ends the damage. The archive copy takes its file's
// verification with it.
TEST(ManifestProofs, ACopyFoundDamagedCountsNowhereUntilProvenAgain) {
  testing::TempDir dir;
  auto m = Manifest::open(dir / "manifest.db").value();
  for (const char* key : {"k1", "k2"}) {
    ASSERT_TRUE(m->recordImport({key, "s", 5, "a.jpg", "/arc/" + std::string(key) + ".jpg", "t", "v", std::nullopt,
                                 std::nullopt})
                    .ok());
    ASSERT_TRUE(m->recordCopy({key, "usb", "/usb/" + std::string(key) + ".jpg", std::nullopt, 5, "v"}).ok());
  }
  ASSERT_TRUE(m->markCopyDamaged("k1", "usb", "2024-06-01T10:00:00.000000", "other bytes").ok());
  ASSERT_TRUE(m->markCopyDamaged("k2", "archive", "2024-06-02T10:00:00.000000", "another size").ok());

  EXPECT_EQ(m->damagedCopies(),
            (std::vector<Manifest::DamagedCopy>{{"k2", "archive", "/arc/k2.jpg", "2024-06-02T10:00:00.000000", "another size"},
                                                {"k1", "usb", "/usb/k1.jpg", "2024-06-01T10:00:00.000000", "other bytes"}}));
  EXPECT_EQ(m->damagedCopies("usb").size(), 1u);
  EXPECT_EQ(m->verifiedDestinations("k1"), std::vector<std::string>{"archive"});
  EXPECT_EQ(m->verifiedDestinations("k2"), std::vector<std::string>{"usb"});
  EXPECT_EQ(m->destVerifiedCount("usb"), 1);
  EXPECT_EQ(m->verifiedFilesCount(), 1);  // k2's archive copy no longer proven
  EXPECT_TRUE(m->pendingFile("usb", "k1"));

  ASSERT_TRUE(m->recordCopy({"k1", "usb", "/usb/k1.jpg", std::nullopt, 5, "2024-06-03T10:00:00.000000"}).ok());
  ASSERT_TRUE(m->stampVerified("k2", "archive", "2024-06-03T10:00:00.000000").ok());
  EXPECT_TRUE(m->damagedCopies().empty());
  EXPECT_EQ(m->destVerifiedCount("usb"), 2);
  EXPECT_EQ(m->verifiedFilesCount(), 2);
}

}  // namespace
}  // namespace qf
