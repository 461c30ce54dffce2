/*
 * Runs calibration on a test bed whose library already holds the photos of chosen days. Each case
 * builds a fresh bed, calls `calibrate` once and compares the whole result, then looks at what was
 * left behind: the stored frontier, the recorded copies or the request log. The uploads' order
 * matters as well as their number, since it shows which days the bisection chose.
 */
#include "engine/offsite/cloud_calibration.h"

#include <gtest/gtest.h>

#include "tests/support/cloud_test_bed.h"

namespace qf {
namespace {

// Ten days 2024-01-01 .. 2024-01-10, one file each, imported before sync was
// turned on; the first `held` days are already in the user's library.
struct TenDays : testing::CloudTestBed {
  explicit TenDays(int held) {
    EXPECT_TRUE(manifest->metaSet("cloud_enabled_at", "2025-01-01T00:00:00.000000").ok());
    for (int d = 1; d <= 10; ++d) {
      // The zero padding makes the days sort as text in date order ("2024-01-09" before
      // "2024-01-10") and gives `uploadedDay` two digits to read.
      const std::string day = "2024-01-" + std::string(d < 10 ? "0" : "") + std::to_string(d);
      addFile(day, "photo of " + day, day);
      if (d <= held) api.library.insert("photo of " + day);
    }
  }
  // Each file's text ends in its day, so the last two characters of the body give the number:
  // "photo of 2024-01-05" gives 5.
  int uploadedDay(size_t i) {  // the day number of the i-th upload
    const auto ups = api.requests("/uploads");
    return std::stoi(ups.at(i).body.substr(ups.at(i).body.size() - 2));
  }
};

TEST(CloudCalibration, BisectsToTheFrontierAndChecksIt) {
  struct Case {
    int held;
    std::vector<int> probedDays;
    const char* frontier;  // found and stored; nullptr: none
    int64_t probes, merged, created;
  };
  // With six days held, 5 merges, 8 is new, 6 merges and 7 is new, so the frontier is day 6 at
  // index 5; the check goes to index 2, day 3. With all ten held the check falls on day 5, which
  // was already probed, so no fifth upload follows.
  const Case cases[] = {
      {10, {5, 8, 9, 10}, "2024-01-10", 4, 4, 0},
      {0, {5, 2, 1}, nullptr, 3, 0, 3},
      {6, {5, 8, 6, 7, 3}, "2024-01-06", 5, 3, 2},
  };
  for (const Case& c : cases) {
    TenDays bed(c.held);
    // A `std::string` must not be built from a null pointer, so "none" is turned into an empty
    // optional first.
    const std::optional<std::string> frontier = c.frontier ? std::optional<std::string>(c.frontier) : std::nullopt;
    EXPECT_EQ(CloudSync::calibrate(*bed.manifest, *bed.client, {}, 20, {}),
              (CloudSync::CalibrationResult{frontier, c.probes, c.merged, c.created, false}))
        << c.held;
    std::vector<int> probed;
    for (size_t i = 0; i < bed.api.requests("/uploads").size(); ++i) probed.push_back(bed.uploadedDay(i));
    EXPECT_EQ(probed, c.probedDays) << c.held;
    EXPECT_EQ(bed.manifest->metaGet("cloud_frontier_date"), frontier) << c.held;
  }
}

TEST(CloudCalibration, APatchyHistoryIsReportedButNotStored) {
  TenDays bed(6);
  bed.api.library.erase("photo of 2024-01-03");  // the check probe's day
  const auto r = CloudSync::calibrate(*bed.manifest, *bed.client, {}, 20, {});
  // Days 5 and 6 merge, while 8, 7 and the check on 3 create items. The result still names the
  // frontier, but the meta stays unset.
  EXPECT_EQ(r, (CloudSync::CalibrationResult{"2024-01-06", 5, 2, 3, true}));
  EXPECT_FALSE(bed.manifest->metaGet("cloud_frontier_date"));
}

TEST(CloudCalibration, BudgetsAndUnjudgedProbes) {
  {
    TenDays bed(10);
    EXPECT_EQ(CloudSync::calibrate(*bed.manifest, *bed.client, {}, 0, {}),
              CloudSync::CalibrationResult{});
    EXPECT_TRUE(bed.api.log.empty());
  }
  {
    // A failed lookup cannot tell merged from new: the probe counts, nothing else.
    TenDays bed(10);
    bed.api.fail["batchGet"] = 500;
    const auto r = CloudSync::calibrate(*bed.manifest, *bed.client, {}, 20, {});
    // Unjudged probes read as "not merged", so the search moves down through days 5, 2 and 1 and
    // ends without a frontier.
    EXPECT_EQ(r, (CloudSync::CalibrationResult{std::nullopt, 3, 0, 0, false}));
    EXPECT_EQ(bed.copyPath("k2024-01-05"), std::nullopt);
  }
}

TEST(CloudCalibration, ProbesTheSmallestReadableFileOfADay) {
  testing::CloudTestBed bed;
  ASSERT_TRUE(bed.manifest->metaSet("cloud_enabled_at", "2025-01-01T00:00:00.000000").ok());
  bed.addFile("big", std::string(300, 'b'), "2024-02-02");
  bed.addFile("small", std::string(100, 's'), "2024-02-02");
  // Only the small file's content is in the library, so a probe of the big one would count as
  // created instead of merged.
  bed.api.library.insert(std::string(100, 's'));
  const auto r = CloudSync::calibrate(*bed.manifest, *bed.client, {}, 20, {});
  EXPECT_EQ(r, (CloudSync::CalibrationResult{"2024-02-02", 1, 1, 0, false}));
  EXPECT_EQ(bed.copyPath("ksmall").value().rfind("gphotos-merged:", 0), 0u);
  EXPECT_EQ(bed.copyPath("kbig"), std::nullopt);
}

}  // namespace
}  // namespace qf
