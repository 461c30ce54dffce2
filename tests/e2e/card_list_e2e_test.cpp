// "card-list" on a card folder built here, part of which the direct "run"
// imported into the state directory's manifest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/cli/frame.h"
#include "tests/e2e/e2e.h"
#include "tests/support/exif_fixture.h"

namespace qf::e2e {
namespace {

namespace fio = qf::fileio;

// A real, decodable JPEG of random pixels (so every one differs).
std::string noiseJpeg(const testing::TempDir& dir, int seed) {
  std::string path = dir / ("noise" + std::to_string(seed) + ".jpg");
  // The seed fixes the pixels, so each number gives its own picture. The file lands beside the
  // card folder, not in it, and so is never listed.
  auto r = testing::runProcess({"vips", "gaussnoise", path, "48", "32", "--seed",
                                std::to_string(seed)});
  EXPECT_EQ(r.status, 0) << r.err;
  // The check above does not stop the helper: a file that cannot be read comes back as empty
  // bytes.
  return fio::readFile(path).value_or("");
}

// Every test starts from a fresh folder where the two photos of 1 May are in the archive and the
// manifest, and the one of 2 June is only on the card.
class CardListCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("card/DCIM/100/IMG_0001.JPG", testing::withExifDate(noiseJpeg(dir_, 1), "2024:05:01 14:03:22"));
    dir_.write("card/DCIM/100/IMG_0002.JPG", testing::withExifDate(noiseJpeg(dir_, 2), "2024:05:01 15:00:00"));
    dir_.write("card/DCIM/101/IMG_0003.JPG", testing::withExifDate(noiseJpeg(dir_, 3), "2024:06:02 09:00:00"));
    fio::makeDirs(state);
    // Only calls given opts see this variable. The import below runs without them and so names its
    // database with --db.
    opts.env["QUIETFRAME_STATE"] = state;
    // Only the first folder of the card is imported.
    auto r = engine({"run", card + "/DCIM/100", "--archive", archive, "--db", state + "/manifest.db"},
                    dir_.path());
    // A fatal failure here keeps the test body from running on a half-built state.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // No mirrors are named, so the archive's copy alone is enough for "protected".
    settings({{"archive", archive}});
  }

  // Writes the whole config.json anew, so a test that changes one setting must repeat the others,
  // the archive included.
  void settings(const json::Value& config) {
    ASSERT_TRUE(fio::replaceFile(state + "/config.json", json::compact(config)).ok());
  }
  testing::ProcessResult cardList(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"card-list", card};
    args.insert(args.end(), extra.begin(), extra.end());
    return engine(args, dir_.path(), opts);
  }
  // The document printed on one line, parsed.
  json::Value document(const testing::ProcessResult& r) {
    // Fatal assertions need a function returning void, so these only record a failure and the
    // parse still runs.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    EXPECT_TRUE(!r.out.empty() && r.out.back() == '\n');
    return json::parse(r.out);
  }

  // Must stay above the paths: members are initialized in the order declared, and each path is
  // built from this one.
  testing::TempDir dir_;
  const std::string card = dir_ / "card";
  const std::string state = dir_ / "state";
  const std::string archive = dir_ / "archive";
  testing::ProcessOptions opts;
};

TEST_F(CardListCommand, PrintsTheCardWithEachFilesStatus) {
  auto r = cardList();
  // Compact, keys sorted.
  EXPECT_THAT(r.out, ::testing::StartsWith("{\"counts\":{\"deleted\":0,\"imported\":0,"));
  json::Value doc = document(r);
  EXPECT_EQ(doc["volume"], card);
  EXPECT_EQ(doc["total"], 3);
  // The map sorts by path, so the order of the listing is kept apart.
  std::vector<std::string> order;
  std::map<std::string, std::string> statuses;
  for (const auto& item : doc["items"]) {
    order.push_back(item["path"]);
    statuses[item["path"]] = item["status"];
    EXPECT_EQ(item["key"].get<std::string>().size(), 64u);
    EXPECT_TRUE(item["thumb"].is_null());
  }
  // The latest day comes first, but within 1 May the 14:03 photo precedes the 15:00 one.
  EXPECT_EQ(order, (std::vector<std::string>{"DCIM/101/IMG_0003.JPG", "DCIM/100/IMG_0001.JPG",
                                             "DCIM/100/IMG_0002.JPG"}));
  EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"DCIM/101/IMG_0003.JPG", "new"},
                                                          {"DCIM/100/IMG_0001.JPG", "protected"},
                                                          {"DCIM/100/IMG_0002.JPG", "protected"}}));
  EXPECT_EQ(doc["items"][0]["day"], "2024-06-02");

  // Two copies wanted and the backup drive not connected: only imported.
  settings({{"archive", archive},
            {"required_copies", 2},
            {"mirrors", json::Value::array({{{"id", "backup"}, {"path", dir_ / "backup"}}})}});
  doc = document(cardList());
  // The two archived files have one copy of the two wanted, so they move from protected to
  // imported. The comparison is exact: counts of zero must be printed too.
  EXPECT_EQ(doc["counts"], (json::Value{{"new", 1}, {"imported", 2}, {"protected", 0},
                                        {"deleted", 0}, {"removed", 0}, {"unreadable", 0}}));
}

TEST_F(CardListCommand, ThumbsMakesMissingPreviewsWhichLaterListingsReport) {
  json::Value doc = document(cardList({"--thumbs"}));
  for (const auto& item : doc["items"]) {
    ASSERT_TRUE(item["thumb"].is_string()) << item["path"];
    const std::string thumb = item["thumb"];
    // Previews are spread over subfolders named by the key's first two characters.
    EXPECT_EQ(thumb, state + "/thumbs/" + item["key"].get<std::string>().substr(0, 2) + "/" +
                         item["key"].get<std::string>() + ".jpg");
    EXPECT_TRUE(fio::exists(thumb)) << thumb;
  }
  // This listing runs without --thumbs, so the paths it reports come from the previews already
  // made.
  EXPECT_EQ(document(cardList())["items"], doc["items"]);
}

TEST_F(CardListCommand, MissingVolumeAndUnopenableManifest) {
  // The option alone must not be taken for the volume.
  auto r = engine({"card-list", "--thumbs"}, dir_.path(), opts);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, cli::refusalLine("card-list", "needs <volume>") + "\n");

  // SQLite reads the header at the start of the file, and a page of x's does not match it.
  ASSERT_TRUE(fio::replaceFile(state + "/manifest.db", std::string(4096, 'x')).ok());
  r = cardList();
  EXPECT_EQ(r.status, 1);
  // A failed listing leaves no partial document on standard output.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "cannot open manifest " + state + "/manifest.db: file is not a database\n");
}

}  // namespace
}  // namespace qf::e2e
