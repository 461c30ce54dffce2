/*
 * Drives runPhotos against a temporary state folder and a fake camera in place of the library,
 * then checks the exit code, log, manifest, last-run record and notes. Each run gets a child
 * process of its own because runPhotos holds the run lock until its process ends. The bed outlives
 * the child, so a test can import first and then run again on the same state.
 */
#include "engine/runs/photos_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/devices/photos_library_source.h"
#include "tests/support/camera_run_bed.h"
#include "tests/support/held_lock.h"

namespace qf::Runner {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using testing::CameraRunBed;
using testing::inChild;

// The empty Peers leaves googleSend unset, which keeps Google Photos out of the run.
int run(CameraRunBed& bed, std::optional<Sources> sources, bool dryRun = false) {
  return inChild([&] { return runPhotos(*bed.files(), sources, dryRun, {}); });
}

// The fake carries the real source's model text, which the first test expects to find in the
// session's source.
Sources library(CameraRunBed& bed) { return {bed.camera("lib", PhotosLibrarySource::kModel)}; }

TEST(PhotosRun, ImportsTheLibraryWithItsAlbumAndKeepsEveryFile) {
  CameraRunBed bed(json::Value{{"photos_library", {{"enabled", true}, {"album", "Family"}}}});
  const std::string photo = bed.photo("lib/2024/A.JPG", "2024:05:01 10:00:00", "a");

  EXPECT_EQ(run(bed, library(bed)), 0);
  EXPECT_THAT(bed.log(), HasSubstr("importing from the Photos library ...\n"));
  // The size between the parentheses is not checked, so the summary line is matched in two parts.
  EXPECT_THAT(bed.log(), HasSubstr(" 1 new ("));
  EXPECT_THAT(bed.log(), EndsWith("), verified, 0 already imported\n"));
  EXPECT_THAT(bed.column("SELECT album FROM files"), ElementsAre("Family"));
  EXPECT_THAT(bed.column("SELECT kind || ' ' || source FROM sessions"), ElementsAre("photos Photos Library"));
  auto lastRun = json::parse(fileio::readFile(bed.stateFile("last_run.json")).value_or(""));
  EXPECT_EQ(lastRun["kind"], "photos");
  EXPECT_TRUE(fileio::exists(photo));
  EXPECT_THAT(bed.notes(), HasSubstr("Quietframe: 1 new ("));

  // The photo is already in the manifest, so it counts as imported before: 0 new, 1 already. A dry
  // run's line also lacks ", verified".
  EXPECT_EQ(run(bed, library(bed), true), 0);
  EXPECT_THAT(bed.log(), EndsWith(" 0 new (0 B), 1 already imported\n"));
}

// A file that could not be imported is told in the log as on standard
// error, and fails the run.
TEST(PhotosRun, AFileThatCouldNotBeImportedIsToldInTheLog) {
  CameraRunBed bed(json::Value{{"photos_library", {{"enabled", true}}}});
  bed.photo("lib/A.JPG", "2024:05:01 10:00:00", "a");
  bed.photo("lib/B.JPG", "2024:05:01 11:00:00", "b");
  auto lib = bed.camera("lib", PhotosLibrarySource::kModel);
  lib->downloadFails = {"B.JPG"};
  // One failed download is enough for exit code 1, although A.JPG is still imported and counted.
  EXPECT_EQ(run(bed, Sources{lib}), 1);
  EXPECT_THAT(bed.log(), HasSubstr(" download error B.JPG: transfer broke\n"));
  EXPECT_THAT(bed.log(), HasSubstr(" 1 new ("));
}

TEST(PhotosRun, ADryRunImportsNothing) {
  CameraRunBed bed(json::Value{{"photos_library", {{"enabled", true}}}});
  bed.photo("lib/A.JPG", "2024:05:01 10:00:00", "a");
  EXPECT_EQ(run(bed, library(bed), true), 0);
  EXPECT_THAT(bed.log(), HasSubstr(" 1 new ("));
  EXPECT_THAT(bed.log(), EndsWith("), 0 already imported\n"));
  EXPECT_FALSE(fileio::exists(bed.archive));
  // The session row is created only on the importing branch, so a dry run leaves the table empty.
  EXPECT_THAT(bed.column("SELECT COUNT(*) FROM sessions"), ElementsAre("0"));
  EXPECT_FALSE(fileio::exists(bed.stateFile("last_run.json")));
  EXPECT_EQ(bed.notes(), "");
}

TEST(PhotosRun, Refusals) {
  const std::string notEnabled =
      "the Photos library source is not enabled \xE2\x80\x94 add it in Quietframe (Devices) or set "
      "photos_library.enabled in the config\n";
  const std::string noLibrary =
      "Photos access was not granted \xE2\x80\x94 no system photo library is available on Linux\n";
  struct Case {
    const char* name;
    bool enabled;
    bool withSource;
    bool lockHeld;
    std::string line;
  };
  // The first case holds the lock and gives a source, yet must end with the settings line and 1;
  // asking for the lock first would give the other run's line and 0. The second gives no source,
  // so the system library is asked for.
  const std::vector<Case> cases = {
      {"not enabled, even beside another run", false, true, true, notEnabled},
      {"no library on this system", true, false, false, noLibrary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CameraRunBed bed(json::Value{{"photos_library", {{"enabled", c.enabled}}}});
    bed.photo("lib/A.JPG", "2024:05:01 10:00:00", "a");
    // Optional, so the lock is taken only where the case wants it and let go at the end of each
    // turn.
    std::optional<testing::HeldLock> held;
    if (c.lockHeld) held.emplace(bed.state);
    EXPECT_EQ(run(bed, c.withSource ? std::optional<Sources>(library(bed)) : std::nullopt), 1);
    EXPECT_THAT(bed.log(), EndsWith(c.line));
    EXPECT_FALSE(fileio::exists(bed.archive));
  }
}

}  // namespace
}  // namespace qf::Runner
