#include "engine/runs/card_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/fakes/fake_photos_api.h"
#include "tests/support/camera_run_bed.h"
#include "tests/support/cloud_test_bed.h"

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

}  // namespace
}  // namespace qf::Runner
