// The one rule that counts a copy, asked through every place that gives a
// verdict or a count: the card's verdict as the run judges it, the card row
// and the totals of the status document, the census, and the card listing.
// For each case they must give the same answer about the card's one photo.
#include "engine/protection/copy_rule.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "engine/core/quick_key.h"
#include "engine/protection/card_list.h"
#include "engine/protection/card_safety.h"
#include "engine/protection/card_verdict.h"
#include "engine/protection/census.h"
#include "engine/protection/status.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

enum class Reach { connected, away };

struct Drive {
  std::string id;
  Reach reach = Reach::connected;
  bool required = true;
};

struct Case {
  const char* what;
  std::vector<Drive> drives;          // the drives of the settings
  std::vector<std::string> copies;    // verified copies besides the archive's
  std::vector<std::string> damaged;   // copies found damaged since ("archive" included)
  std::string mode = "library";
  // The card's verdict, the status card row and the card listing (which
  // reach only the connected drives), then the library's totals: the
  // census, its file-by-file reading and the status document.
  bool verdictProtected;
  bool libraryProtected;
};

class OneRule : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    fileio::makeDirs(card);
    manifest = Manifest::open(dir / "manifest.db").value();
    const std::string photo = dir.write("card/DCIM/100/IMG_0001.JPG", "the photo's bytes");
    key = QuickKey::compute(photo, *fileio::fileSize(photo)).value();
    const std::string at = "2024-05-01T10:00:00.000000";
    ASSERT_TRUE(manifest->recordImport({key, "sha", 17, "IMG_0001.JPG", dir / "archive/2024-05-01/IMG_0001.JPG",
                                        at, at, std::nullopt, std::nullopt})
                    .ok());
  }

  const Case& c() const { return GetParam(); }

  Config settings() const {
    Config config(dir / "archive");
    config.stateDir = dir / "state";
    config.requiredCopies = 2;
    config.archiveMode = c().mode;
    for (const Drive& d : c().drives) config.mirrors.push_back({d.id, dir / d.id, std::nullopt, d.required});
    return config;
  }

  // The command's picture: each drive found connected or away, as told.
  World world(const Config& config) const {
    World w;
    for (size_t i = 0; i < config.mirrors.size(); ++i) {
      DriveIdentity::Found found{config.mirrors[i], std::nullopt};
      if (c().drives[i].reach == Reach::away) {
        found.away = "not mounted";
        found.kind = DriveIdentity::Away::notPluggedIn;
      }
      w.drives.push_back(found);
    }
    return w;
  }

  testing::TempDir dir;
  const std::string card = dir / "card";
  std::unique_ptr<Manifest> manifest;
  std::string key;
};

TEST_P(OneRule, EveryVerdictAndCountGivesTheSameAnswer) {
  for (const std::string& dest : c().copies) {
    ASSERT_TRUE(manifest->recordCopy({key, dest, dir / (dest + "/IMG_0001.JPG"), std::nullopt, 17, "v"}).ok());
  }
  for (const std::string& dest : c().damaged) {
    ASSERT_TRUE(manifest->markCopyDamaged(key, dest, "2024-06-01T10:00:00.000000", "other bytes").ok());
  }
  const Config config = settings();
  const World w = world(config);
  const std::vector<ProtectionModel::CardFile> files = {{key, "IMG_0001.JPG"}};
  const auto away = ProtectionModel::awayDrives(config, w.connectedMirrors());

  // As the run judges the card, and as the status shows the card's row.
  EXPECT_EQ(ProtectionModel::cardSafety(*manifest, files, ProtectionModel::Rule(*manifest, config, w), away).safe(),
            c().verdictProtected);
  CardVerdict::remember(*manifest, "CARD-UUID", files, 0);
  const auto row = CardVerdict::current(*manifest, config, w, "CARD-UUID");
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["safe"], c().verdictProtected);
  const json::Value listed = CardPicker::list(*manifest, config, w, card, dir / "state", false);
  EXPECT_EQ(listed["items"][0]["status"], c().verdictProtected ? "protected" : "imported");

  // The library's totals.
  const ProtectionModel::Totals expected{c().libraryProtected ? 1 : 0, 1};
  EXPECT_EQ(ProtectionModel::census(*manifest, config, w).totals, expected);
  EXPECT_EQ(ProtectionModel::scanCensus(*manifest, config, w).totals, expected);
  const json::Value status = StatusDocument::snapshot(*manifest, config, w, dir / "state");
  EXPECT_EQ(status["protection"]["fully_protected"], expected.protectedCount);
  EXPECT_EQ(status["protection"]["total"], 1);
}

const Drive d{"d"};
const Drive dAway{"d", Reach::away};
const Drive convenience{"c", Reach::connected, false};

INSTANTIATE_TEST_SUITE_P(
    Cases, OneRule,
    ::testing::Values(
        Case{"a connected drive holds it", {d}, {"d"}, {}, "library", true, true},
        Case{"its drive was removed from the settings", {d}, {"removed"}, {}, "library", false, false},
        Case{"its drive is configured but unplugged", {dAway}, {"d"}, {}, "library", false, true},
        Case{"the drive's copy was found damaged", {d}, {"d"}, {"d"}, "library", false, false},
        Case{"the archive copy was found damaged", {d}, {"d"}, {"archive"}, "library", false, false},
        Case{"a copy in Google Photos while its sync is off", {d}, {"gphotos"}, {}, "library", false, false},
        Case{"a convenience drive's copy counts", {d, convenience}, {"c"}, {}, "library", true, true},
        Case{"staging: the drive's copy alone suffices", {d}, {"d"}, {}, "staging", true, true},
        Case{"staging: the archive copy does not count", {d}, {}, {}, "staging", false, false},
        Case{"staging: the drive's copy found damaged", {d}, {"d"}, {"d"}, "staging", false, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace qf
