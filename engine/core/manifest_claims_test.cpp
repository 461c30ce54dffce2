// Upload claims: one holder per file and destination, also across
// connections that claim at the same moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/manifest.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using Claim = Manifest::UploadClaim;

// The default answer to whether a held claim is given up: with it claim() grants only keys nobody
// holds and those the owner holds already.
const auto never = [](const Claim&) { return false; };

std::unique_ptr<Manifest> openWithWait(const std::string& path) {
  auto opened = Manifest::open(path, {std::chrono::seconds(10), true});
  EXPECT_TRUE(opened.ok());
  return std::move(opened).value();
}

// Claims for the destination "off" at one fixed time, so that a test can compare whole Claim
// records. A failed call is reported here and gives an empty set, and the test goes on.
std::set<std::string> claim(Manifest& m, const std::vector<std::string>& keys,
                            const std::string& owner,
                            const std::function<bool(const Claim&)>& abandoned = never) {
  auto granted = m.claimUploads("off", keys, owner, "2024-05-01T10:00:00.000000", abandoned);
  EXPECT_TRUE(granted.ok());
  return granted.ok() ? granted.value() : std::set<std::string>{};
}

TEST(UploadClaims, OneHolderPerFileUntilReleasedOrAbandoned) {
  testing::TempDir dir;
  auto m = openWithWait(dir / "manifest.db");
  ASSERT_TRUE(m->recordCopy({"done", "off", "s3://b/done", std::nullopt, 1, "v"}).ok());
  ASSERT_TRUE(m->recordCopy({"tried", "off", "s3://b/tried", std::nullopt, 1, std::nullopt}).ok());

  // A file with a verified copy there is never claimed; one whose copy was
  // never proven is.
  EXPECT_EQ(claim(*m, {"a", "b", "done", "tried"}, "one"), (std::set<std::string>{"a", "b", "tried"}));
  // "a" is held by "one", so the batch is granted in part rather than refused whole.
  EXPECT_EQ(claim(*m, {"a", "c"}, "two"), (std::set<std::string>{"c"}));
  EXPECT_EQ(claim(*m, {"a"}, "one"), (std::set<std::string>{"a"}));  // its own again
  // Another destination is another claim.
  auto elsewhere = m->claimUploads("gphotos", {"a"}, "two", "t", never);
  ASSERT_TRUE(elsewhere.ok());
  EXPECT_EQ(elsewhere.value(), (std::set<std::string>{"a"}));

  std::vector<Claim> asked;
  // The callback is asked about held claims one by one: it keeps "a" with "one" and gives up "b",
  // which passes to "three".
  EXPECT_EQ(claim(*m, {"a", "b"}, "three",
                  [&](const Claim& c) {
                    asked.push_back(c);
                    return c.quickKey == "b";
                  }),
            (std::set<std::string>{"b"}));
  EXPECT_EQ(asked, (std::vector<Claim>{{"a", "off", "one", "2024-05-01T10:00:00.000000"},
                                       {"b", "off", "one", "2024-05-01T10:00:00.000000"}}));

  ASSERT_TRUE(m->releaseUploads("off", {"a", "c"}, "two").ok());  // "c" only: "a" is not its claim
  // Left are "a" and "tried" of "one" and "b" of "three".
  EXPECT_EQ(m->uploadClaims("off").size(), 3u);
  ASSERT_TRUE(m->releaseUploads("off", {"a"}, "one").ok());
  EXPECT_EQ(claim(*m, {"a"}, "two"), (std::set<std::string>{"a"}));
  // "two" holds "a" both at "off" and at "gphotos"; this one call, which names no destination,
  // ends both claims.
  ASSERT_TRUE(m->releaseAllUploads("two").ok());
  std::vector<std::string> left;
  for (const auto& c : m->uploadClaims("off")) left.push_back(c.quickKey + "=" + c.owner);
  EXPECT_EQ(left, (std::vector<std::string>{"b=three", "tried=one"}));
  EXPECT_TRUE(m->uploadClaims("gphotos").empty());
}

TEST(UploadClaims, TwoConnectionsClaimingTheSameFilesAtOnceShareThemOut) {
  testing::TempDir dir;
  const std::string path = dir / "manifest.db";
  // Opened and closed once before the threads start, so that they find an existing database
  // instead of racing to create it.
  openWithWait(path);
  std::vector<std::string> keys;
  for (int i = 0; i < 200; ++i) keys.push_back("k" + std::to_string(i));
  // Sized before the threads start: each writes only to its own element, so no lock is needed as
  // long as the vector does not grow.
  std::vector<std::set<std::string>> got(4);
  std::vector<std::thread> passes;
  for (int p = 0; p < 4; ++p) {
    passes.emplace_back([&, p] {
      auto m = openWithWait(path);
      // Each pass claims in batches of ten, the others' batches in between.
      for (size_t at = 0; at < keys.size(); at += 10) {
        // The number of keys must stay a multiple of ten, or the last batch would reach past the
        // end of the vector.
        std::vector<std::string> batch(keys.begin() + at, keys.begin() + at + 10);
        for (const auto& k : claim(*m, batch, "pass" + std::to_string(p))) got[p].insert(k);
      }
    });
  }
  for (auto& t : passes) t.join();
  // A multiset keeps duplicates, so a key granted to two passes would count 2 here, where a set
  // would hide it.
  std::multiset<std::string> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  EXPECT_EQ(all.size(), keys.size());
  for (const auto& k : keys) EXPECT_EQ(all.count(k), 1u) << k;
}

}  // namespace
}  // namespace qf
