#include "engine/runs/card_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/fakes/fake_photos_api.h"
#include "tests/support/camera_run_bed.h"
#include "tests/support/cloud_test_bed.h"
#include "tests/support/scoped_env.h"

namespace qf::Runner {
namespace {

using ::testing::HasSubstr;
using testing::inChild;

// A step that throws is reported and the run goes on: every source still
// gets its verdict and the drive its records backup. One file's upload that
// throws (on an upload thread) fails that file; a throw in the upload step
// itself ends that step with an error line and exit status 1.
TEST(CardRunSteps, AStepThatThrowsIsReportedAndTheRunGoesOn) {
  const struct {
    const char* what;
    const char* throwsAt;  // a part of the address of the Google request that throws
    int code;
    const char* line;
  } cases[] = {
      {"one file's upload", "/uploads", 1, "upload failed: the transport broke, will retry"},
      {"the upload step", ":batchCreate", 1, "ERROR uploading: the transport broke\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::CameraRunBed bed;
    const std::string drive = bed.dir / "drive";
    fileio::makeDirs(drive);
    bed.settings({{"notify", false},
                  {"cloud_sync", true},
                  {"cloud_auto", true},
                  {"mirrors", json::Value::array({{{"id", "d"}, {"path", drive}}})}});
    bed.trustDrive("d");
    testing::writeTokenFile(bed.state, 0);
    bed.photo("a/IMG_1.JPG", "2024:05:01 10:00:00", "one");
    bed.photo("b/IMG_2.JPG", "2024:05:01 11:00:00", "two");

    testing::FakePhotosApi api;
    CardRunOptions o;
    o.sources = {bed.dir / "a", bed.dir / "b"};
    o.peers.apiBase = testing::FakePhotosApi::base;
    o.peers.tokenURL = testing::FakePhotosApi::tokenURL;
    o.peers.googleSend = [&api, at = std::string(c.throwsAt)](const CloudHttp::Request& r) {
      if (r.url.find(at) != std::string::npos) throw std::runtime_error("the transport broke");
      return api.send()(r);
    };
    EXPECT_EQ(inChild([&] { return runCards(bed.state, o); }), c.code);
    if (*c.line) {
      EXPECT_THAT(bed.log(), HasSubstr(c.line));
    }
    for (const char* source : {"a", "b"})
      EXPECT_THAT(bed.log(), HasSubstr("PROTECTED in " + bed.dir / source + " — ")) << source;
    EXPECT_TRUE(fileio::exists(drive + "/.quietframe/manifest.snapshot.db"));
  }
}

// A card whose import throws still gets its verdict: DO NOT FORMAT, saying
// its import failed, stored in place of the earlier safe one, counted among
// the run's errors; nothing leaves the card, and the run goes on with the
// next source.
TEST(CardRunSteps, ACardWhoseImportFailsIsToldNotSafe) {
  testing::CameraRunBed bed;
  const testing::ScopedEnv volumes("QUIETFRAME_VOLUMES", bed.dir / "volumes");
  const std::string card = bed.dir / "volumes/CARD";
  const std::string photo = bed.photo("volumes/CARD/DCIM/100/IMG_1.JPG", "2024:05:01 10:00:00", "one");
  bed.photo("volumes/CARD/DCIM/100/IMG_2.JPG", "2024:05:01 11:00:00", "two");
  bed.photo("f/IMG_3.JPG", "2024:05:01 12:00:00", "three");
  const auto stored = [&bed] {
    return json::parse(bed.manifest()->metaGet("card_safety_name:CARD").value_or("null"));
  };

  // A first run with the delete off finds the card safe.
  bed.settings({{"notify", false}, {"required_copies", 1}});
  CardRunOptions o;
  o.sources = {card};
  ASSERT_EQ(inChild([&] { return runCards(bed.state, o); }), 0) << bed.log();
  ASSERT_EQ(stored()["safe"], true) << bed.log();

  bed.settings({{"notify", false}, {"required_copies", 1}, {"delete_from_card_after_import", true}});
  o.sources = {card, bed.dir / "f"};
  o.afterImport = [&card](const std::string& source) {
    if (source == card) throw std::runtime_error("the reader broke");
  };
  EXPECT_EQ(inChild([&] { return runCards(bed.state, o); }), 1);
  const std::string why = "the card's import failed: its photos may not all have been imported";
  EXPECT_THAT(bed.log(), HasSubstr("ERROR importing from " + card + ": the reader broke\n"));
  EXPECT_THAT(bed.log(), HasSubstr("DO NOT FORMAT " + card + " — " + why + "\n"));
  EXPECT_THAT(bed.log(), HasSubstr(" · CARD: DO NOT FORMAT — " + why + "\n"));
  EXPECT_THAT(bed.log(), HasSubstr("ALL DISCOVERED MEDIA PROTECTED in " + bed.dir / "f" + " — "));
  EXPECT_EQ(stored()["safe"], false);
  EXPECT_EQ(stored()["import_failed"], true);
  const json::Value last = json::parse(fileio::readFile(bed.stateFile("last_run.json")).value_or("null"));
  EXPECT_EQ(last["errors"], 1);
  EXPECT_TRUE(fileio::exists(photo));
}

}  // namespace
}  // namespace qf::Runner
