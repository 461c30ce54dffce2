/*
 * Runs runCamera whole against a temporary bed of state directory, archive and folders posing as
 * cameras, then judges it by what it leaves behind: exit code, log lines, notifications, manifest
 * rows and files. Most of the checks concern which cameras are imported and when a photo may leave
 * its camera. Tests with a table of cases build a new bed for each case, so nothing carries over,
 * while tests that run twice on one bed depend on the state of the first run.
 */
#include "engine/runs/camera_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "engine/devices/gphoto_camera_source.h"
#include "engine/core/remote_secrets.h"
#include "engine/devices/trust.h"
#include "tests/support/camera_run_bed.h"
#include "tests/support/fake_s3.h"
#include "tests/support/held_lock.h"
#include "tests/support/scoped_env.h"

namespace qf::Runner {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::CameraRunBed;
using testing::FolderCamera;
using testing::inChild;

// runCamera holds the state directory's lock until its process ends, so each call goes through
// inChild. That is what lets one test run it several times on the same bed. The value returned is
// the run's exit code.
int run(CameraRunBed& bed, std::optional<Sources> sources, CameraRunOptions options = {}) {
  return inChild([&] { return runCamera(*bed.files(), sources, options); });
}

TEST(CameraRun, ImportsNewFilesOnceWithTheTrustedCamerasAlbum) {
  CameraRunBed bed;
  bed.photo("cam/DCIM/100FIX/IMG_0001.JPG", "2024:05:01 14:03:22", "one");
  bed.photo("cam/DCIM/100FIX/IMG_0002.JPG", "2024:05:02 09:00:00", "two");
  // The camera must be in the trusted list before an album can be set on its entry, and the run
  // later finds that album by the model name.
  ASSERT_TRUE(Trust::trustCameras(bed.state, {"Fixture X1"}).ok());
  ASSERT_TRUE(Trust::setCameraAlbum(bed.state, "Fixture X1", std::string("Trips")));
  auto cam = bed.camera("cam", "Fixture X1");

  EXPECT_EQ(run(bed, Sources{cam}), 0);
  EXPECT_THAT(bed.log(), HasSubstr("importing from Fixture X1 (gphoto2) ...\n"));
  EXPECT_THAT(bed.log(), HasSubstr(" 2 new ("));
  EXPECT_THAT(bed.log(), HasSubstr("), verified, 0 already imported in "));
  // The folder comes from the capture time given to the photo, so 2024:05:01 lands in
  // 2024/2024-05-01.
  EXPECT_TRUE(fileio::exists(bed.archive + "/2024/2024-05-01/IMG_0001.JPG"));
  EXPECT_THAT(bed.column("SELECT album FROM files"), ElementsAre("Trips", "Trips"));
  EXPECT_THAT(bed.column("SELECT kind || ' ' || source || ' ' || imported FROM sessions"),
              ElementsAre("camera Fixture X1 2"));
  EXPECT_THAT(bed.column("SELECT COUNT(*) FROM files WHERE session_id IS NOT NULL"), ElementsAre("2"));
  auto lastRun = json::parse(fileio::readFile(bed.stateFile("last_run.json")).value_or(""));
  EXPECT_EQ(lastRun["kind"], "camera");
  EXPECT_EQ(lastRun["imported"], 2);
  EXPECT_THAT(bed.notes(), ::testing::StartsWith("Quietframe: 2 new ("));
  // The run closes the source it was given, and exactly once. The progress record must also be
  // gone when the run ends, or a reader would take the run as still going.
  EXPECT_EQ(cam->closes(), 1);
  EXPECT_FALSE(fileio::exists(bed.stateFile("progress.json")));

  // The second run finds everything imported, and tells nobody.
  const std::string notes = bed.notes();
  EXPECT_EQ(run(bed, Sources{cam}), 0);
  EXPECT_THAT(bed.log(), HasSubstr(" 0 new (0 B), 2 already imported in "));
  // The notifications are compared with the copy taken before the second run, so even one more
  // would fail the test.
  EXPECT_EQ(bed.notes(), notes);
  EXPECT_THAT(bed.column("SELECT COUNT(*) FROM files"), ElementsAre("2"));
}

// A camera reached through libgphoto2's "Directory Browse" driver, which shows
// a folder as a camera: imported, then emptied of its protected files.
TEST(CameraRun, ImportsAndDeletesThroughLibgphoto2) {
  CameraRunBed bed(json::Value{{"delete_from_camera_after_import", true}});
  // libgphoto2 keeps its settings below the home directory, so HOME points into the bed and the
  // user's own settings stay untouched.
  testing::ScopedEnv home("HOME", bed.dir / "home");
  bed.photo("gp/DCIM/100CANON/IMG_0001.JPG", "2024:05:01 14:03:22", "one");
  bed.photo("gp/DCIM/100CANON/IMG_0002.JPG", "2024:05:01 15:00:00", "two");
  // The "disk:" port makes libgphoto2 serve the folder that follows it, which takes this test
  // through the real library instead of a FolderCamera.
  Sources sources{std::make_shared<GphotoCameraSource>(
      platform::gphoto::DetectedCamera{"Directory Browse", "disk:" + (bed.dir / "gp")})};

  EXPECT_EQ(run(bed, sources), 0);
  // No copy count is set here, and the copy in the archive is enough for both photos to count as
  // protected.
  EXPECT_THAT(bed.log(), HasSubstr("deleted 2 protected file(s) from Directory Browse\n"));
  EXPECT_TRUE(fileio::exists(bed.archive + "/2024/2024-05-01/IMG_0002.JPG"));
  EXPECT_FALSE(fileio::exists(bed.dir / "gp/DCIM/100CANON/IMG_0001.JPG"));
  EXPECT_FALSE(fileio::exists(bed.dir / "gp/DCIM/100CANON/IMG_0002.JPG"));
}

TEST(CameraRun, UploadsTheRunsNewFilesToTheRemotesWithKeys) {
  if (!testing::FakeS3::available()) GTEST_SKIP() << "the fake object store needs python3-botocore";
  testing::FakeS3 s3;
  CameraRunBed bed;
  bed.settings(json::Value{{"remotes", json::Value::array({{{"id", "r"}, {"bucket", "photos"},
                                                            {"region", "us-east-1"},
                                                            {"endpoint", s3.endpoint()},
                                                            {"path_style", true}}})}});
  ASSERT_TRUE(RemoteSecrets::save(bed.state, "r", {"AKIDFAKE", "fake/secret+key", std::nullopt}).ok());
  const std::string photo = bed.photo("a/DCIM/A.JPG", "2024:05:01 10:00:00", "a");

  EXPECT_EQ(run(bed, Sources{bed.camera("a", "Cam A")}), 0);
  EXPECT_THAT(bed.log(), HasSubstr("offsite 'r': 1 uploaded + verified, 0 errors\n"));
  EXPECT_EQ(s3.object("photos", "2024/2024-05-01/A.JPG"), fileio::readFile(photo));
  EXPECT_THAT(bed.column("SELECT dest_id FROM copies WHERE verified_at IS NOT NULL ORDER BY dest_id"),
              ElementsAre("archive", "r"));
}

// Crosses the setting with the way the run was started. Each case starts with "Old" in the pending
// list, so the test can tell a list left alone from one that was written anew.
TEST(CameraRun, AutomaticModeFollowsTheSettingAndTheTrustedList) {
  struct Case {
    const char* setting;
    bool autoMode;
    bool preexistingPending;
    std::vector<std::string> imported;  // models whose photo reached the archive
    std::optional<std::string> pending;  // "pending_cameras.json" afterwards (models)
    bool strangerAnnounced;
  };
  // With "off" an automatic run imports nothing, and with "all" it takes the stranger without
  // trust; both leave "Old" pending. With "known" the stranger is skipped, announced and put in
  // place of "Old". The last case has the same setting but is started by hand, so neither the
  // setting nor the trusted list holds anything back.
  const std::vector<Case> cases = {
      {"off", true, true, {}, "Old", false},
      {"all", true, true, {"Stranger S", "Trusted T"}, "Old", false},
      {"known", true, true, {"Trusted T"}, "Stranger S", true},
      {"known", false, true, {"Stranger S", "Trusted T"}, "Old", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + (c.autoMode ? " auto" : " by hand"));
    CameraRunBed bed(json::Value{{"auto_camera_import", c.setting}});
    bed.photo("t/DCIM/T.JPG", "2024:05:01 10:00:00", "trusted");
    bed.photo("s/DCIM/S.JPG", "2024:05:01 11:00:00", "stranger");
    ASSERT_TRUE(Trust::trustCameras(bed.state, {"Trusted T"}).ok());
    if (c.preexistingPending) Trust::savePendingCameras(bed.state, {"Old"});
    auto trusted = bed.camera("t", "Trusted T");
    auto stranger = bed.camera("s", "Stranger S");
    CameraRunOptions o;
    o.autoMode = c.autoMode;

    // The stranger comes first, so the "known" case also shows that skipping one camera does not
    // end the run for those after it. Every case gives 0, since a pause or a skip is not an error.
    EXPECT_EQ(run(bed, Sources{stranger, trusted}, o), 0);
    std::vector<std::string> imported;
    // Sorted by file name, S.JPG comes before T.JPG, so the expected lists name "Stranger S" first
    // whatever the import order was.
    for (const auto& name : bed.column("SELECT src_name FROM files ORDER BY src_name")) {
      imported.push_back(name == "S.JPG" ? "Stranger S" : "Trusted T");
    }
    EXPECT_EQ(imported, c.imported);
    std::vector<std::string> pending;
    for (const auto& p : Trust::pendingCameras(bed.state)) pending.push_back(p["model"]);
    // The expected value is read without a test for absence, so each case has to name a pending
    // model.
    EXPECT_EQ(pending, std::vector<std::string>{*c.pending});
    const std::string skip = "skipping unknown camera 'Stranger S' \xE2\x80\x94 approve it in Quietframe (or run `quietframe-native trust-camera`)";
    // Comparing the search result with the flag checks both ways: the line must be there when
    // expected and missing when not.
    EXPECT_EQ(bed.log().find(skip) != std::string::npos, c.strangerAnnounced);
    EXPECT_EQ(bed.notes().find("Quietframe: New camera 'Stranger S' \xE2\x80\x94 open Quietframe to import it") !=
                  std::string::npos,
              c.strangerAnnounced);
    EXPECT_EQ(bed.log().find("camera auto-import is paused (auto_camera_import: off)") != std::string::npos,
              std::string(c.setting) == "off");
    // A camera skipped as unknown is still closed once. A paused run ends before it uses its
    // sources and so closes none.
    EXPECT_EQ(stranger->closes(), std::string(c.setting) == "off" ? 0 : 1);
  }
}

TEST(CameraRun, OnlyTrustedCamerasConnectedClearsThePendingList) {
  CameraRunBed bed;
  bed.photo("t/DCIM/T.JPG", "2024:05:01 10:00:00", "trusted");
  ASSERT_TRUE(Trust::trustCameras(bed.state, {"Trusted T"}).ok());
  Trust::savePendingCameras(bed.state, {"Old"});
  CameraRunOptions o;
  o.autoMode = true;
  EXPECT_EQ(run(bed, Sources{bed.camera("t", "Trusted T")}, o), 0);
  // With no unknown camera connected the pending file is removed, and the earlier entry "Old" goes
  // with it.
  EXPECT_FALSE(fileio::exists(bed.stateFile("pending_cameras.json")));
}

// The camera's own choice wins over the setting in both directions, and without one the setting
// decides. The last case has the setting on but a failure on Cam B, which keeps Cam A's photo in
// place although it was imported.
TEST(CameraRun, DeletesAfterImportByTheCamerasChoiceAndOnlyWithoutErrors) {
  struct Case {
    const char* name;
    bool setting;
    std::optional<bool> cameraChoice;
    bool otherCameraFails;
    bool deleted;
  };
  const std::vector<Case> cases = {
      {"setting on", true, std::nullopt, false, true},
      {"setting off", false, std::nullopt, false, false},
      {"camera says no", true, false, false, false},
      {"camera says yes", false, true, false, true},
      {"another camera failed", true, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CameraRunBed bed(json::Value{{"delete_from_camera_after_import", c.setting}});
    const std::string photo = bed.photo("a/DCIM/A.JPG", "2024:05:01 10:00:00", "a");
    bed.photo("b/DCIM/B.JPG", "2024:05:01 11:00:00", "b");
    ASSERT_TRUE(Trust::trustCameras(bed.state, {"Cam A"}).ok());
    if (c.cameraChoice) {
      // Only Cam A gets a choice, and it is trusted first because the choice is stored with its
      // trusted entry.
      ASSERT_TRUE(Trust::setCameraDeleteAfter(bed.state, "Cam A", c.cameraChoice));
    }
    auto other = bed.camera("b", "Cam B");
    if (c.otherCameraFails) other->downloadFails = {"B.JPG"};

    // The failing camera comes second, so Cam A is already imported when the error occurs. Its
    // photo can stay only if deletes wait until every camera is done.
    EXPECT_EQ(run(bed, Sources{bed.camera("a", "Cam A"), other}), c.otherCameraFails ? 1 : 0);
    EXPECT_EQ(fileio::exists(photo), !c.deleted);
    EXPECT_EQ(bed.log().find("deleted 1 protected file(s) from Cam A") != std::string::npos, c.deleted);
    if (c.otherCameraFails) {
      // The failure is recorded and reported, and the imported file counted.
      auto lastRun = json::parse(fileio::readFile(bed.stateFile("last_run.json")).value_or(""));
      EXPECT_EQ(lastRun["errors"], 1);
      EXPECT_EQ(lastRun["error_files"], json::Value::array({"B.JPG"}));
      EXPECT_THAT(bed.log(), HasSubstr("1 new ("));
      EXPECT_THAT(bed.log(), HasSubstr(", 0 already imported, 1 errors in "));
      EXPECT_THAT(bed.log(), HasSubstr(" download error B.JPG: transfer broke\n"));
    }
  }
}

// Of three protected files, one is gone before the delete and one cannot be
// deleted: each is named, the count is of the file that went, the summary
// and its notification say what stayed, and the failed delete fails the run.
TEST(CameraRun, EveryDeleteIsToldAsItWent) {
  CameraRunBed bed(json::Value{{"delete_from_camera_after_import", true}});
  const std::string a = bed.photo("a/DCIM/A.JPG", "2024:05:01 10:00:00", "a");
  const std::string b = bed.photo("a/DCIM/B.JPG", "2024:05:01 11:00:00", "b");
  const std::string c = bed.photo("a/DCIM/C.JPG", "2024:05:01 12:00:00", "c");
  auto cam = bed.camera("a", "Cam A");
  cam->removeFails = {"C.JPG"};
  cam->beforeListing = [&](int listing) {
    // The first listing serves the import, so B.JPG is already in the archive when it vanishes at
    // the second one.
    if (listing == 2) ::unlink(b.c_str());  // the listing before the deletes
  };

  // All three imports succeed, so the 1 comes from the failed delete of C.JPG alone.
  EXPECT_EQ(run(bed, Sources{cam}), 1);
  EXPECT_THAT(bed.log(), HasSubstr("not deleted B.JPG: it is no longer on Cam A\n"));
  EXPECT_THAT(bed.log(), HasSubstr("kept C.JPG: it could not be deleted: the card is locked\n"));
  EXPECT_THAT(bed.log(), HasSubstr("deleted 1 protected file(s) from Cam A\n"));
  // The numbers add up to the 3 files set out for deletion: A.JPG deleted, C.JPG kept, B.JPG no
  // longer there. The closing "1 could not be deleted" is C.JPG again, giving the reason it was
  // kept.
  const std::string shortfall =
      " \xC2\xB7 deleted 1 of 3 protected file(s) from Cam A, kept 1, 1 no longer on it \xE2\x80\x94 1 could not be "
      "deleted";
  // Matching the end of the log also proves that no line follows the summary.
  EXPECT_THAT(bed.log(), ::testing::EndsWith(shortfall + "\n"));
  EXPECT_THAT(bed.log(), HasSubstr("3 new ("));
  EXPECT_THAT(bed.notes(), HasSubstr(shortfall));
  EXPECT_FALSE(fileio::exists(a));
  EXPECT_TRUE(fileio::exists(c));
}

TEST(CameraRun, AFileWithoutEnoughCopiesStaysOnTheCamera) {
  // Two copies needed (a required drive that is not connected): the archive
  // alone does not make the file safe to delete.
  CameraRunBed bed(json::Value{{"delete_from_camera_after_import", true},
                    {"required_copies", 2},
                    {"mirrors", json::Value::array({{{"id", "drive"}, {"path", "/nonexistent/drive"}}})}});
  const std::string photo = bed.photo("a/DCIM/A.JPG", "2024:05:01 10:00:00", "a");
  // A file kept for want of copies is not an error, so the run still gives 0.
  EXPECT_EQ(run(bed, Sources{bed.camera("a", "Cam A")}), 0);
  EXPECT_TRUE(fileio::exists(photo));
  EXPECT_THAT(bed.log(), Not(HasSubstr("deleted ")));
}

TEST(CameraRun, ACopyOnADriveThatIsAwayDoesNotLetAFileLeaveTheCamera) {
  CameraRunBed bed;
  const std::string drive = bed.dir / "drive";
  ASSERT_TRUE(fileio::makeDirs(drive));
  const json::Value mirrors = json::Value::array({{{"id", "d"}, {"path", drive}}});
  bed.settings({{"required_copies", 2}, {"mirrors", mirrors}});
  bed.trustDrive("d");
  const std::string photo = bed.photo("a/DCIM/A.JPG", "2024:05:01 10:00:00", "a");
  auto cam = bed.camera("a", "Cam A");
  // This run has no delete-after-import setting, so the photo stays on the camera while its two
  // copies, archive and drive, are made.
  ASSERT_EQ(run(bed, Sources{cam}), 0);
  ASSERT_TRUE(fileio::exists(drive + "/2024/2024-05-01/A.JPG")) << bed.log();

  // The drive goes; an empty folder is left where it was. The camera is read
  // again whole, so its file comes up for delete-after-import.
  ASSERT_EQ(::rename(drive.c_str(), (drive + "-away").c_str()), 0);
  ASSERT_TRUE(fileio::makeDirs(drive));
  bed.settings({{"required_copies", 2}, {"mirrors", mirrors}, {"delete_from_camera_after_import", true}});
  CameraRunOptions again;
  again.all = true;
  // The manifest still has the row for the drive copy. Were it counted, the two required copies
  // would be met and the photo deleted.
  EXPECT_EQ(run(bed, Sources{cam}, again), 0);
  EXPECT_THAT(bed.log(), HasSubstr("backup drive 'd' not connected: "));
  EXPECT_THAT(bed.log(), Not(HasSubstr("deleted ")));
  EXPECT_TRUE(fileio::exists(photo));

  // Back with its copy: the file may go.
  ASSERT_EQ(::rmdir(drive.c_str()), 0);
  ASSERT_EQ(::rename((drive + "-away").c_str(), drive.c_str()), 0);
  EXPECT_EQ(run(bed, Sources{cam}, again), 0);
  EXPECT_THAT(bed.log(), HasSubstr("deleted 1 protected file(s) from Cam A"));
  EXPECT_FALSE(fileio::exists(photo));
}

// Delete-after-import is on, so the photo still being there at the end shows that a dry run
// overrides that setting.
TEST(CameraRun, ADryRunCountsAndChangesNothing) {
  CameraRunBed bed(json::Value{{"delete_from_camera_after_import", true}});
  const std::string photo = bed.photo("a/DCIM/A.JPG", "2024:05:01 10:00:00", "a");
  bed.photo("a/DCIM/B.JPG", "2024:05:01 11:00:00", "b");
  auto cam = bed.camera("a", "Cam A");
  CameraRunOptions o;
  o.dryRun = true;

  EXPECT_EQ(run(bed, Sources{cam}, o), 0);
  EXPECT_THAT(bed.log(), HasSubstr("DRY RUN: 2 new ("));
  // The run's length is the machine's; a loaded one may take a second.
  EXPECT_THAT(bed.log(), ContainsRegex("\\), 0 already imported in [0-9]+s\n"));
  EXPECT_FALSE(fileio::exists(bed.archive));
  EXPECT_THAT(bed.column("SELECT COUNT(*) FROM files"), ElementsAre("0"));
  EXPECT_THAT(bed.column("SELECT COUNT(*) FROM sessions"), ElementsAre("0"));
  EXPECT_FALSE(fileio::exists(bed.stateFile("last_run.json")));
  EXPECT_TRUE(fileio::exists(photo));
  EXPECT_EQ(bed.notes(), "");
  // Listing and keying the files uses the camera, so even a dry run has to close it.
  EXPECT_EQ(cam->closes(), 1);
}

TEST(CameraRun, RefusalsBeforeTheImport) {
  struct Case {
    const char* name;
    std::function<void(CameraRunBed&)> arrange;
    bool noSources;
    int code;
    const char* line;
  };
  // Both cases end with 1 and no archive folder. In the second, a folder stands where the database
  // file belongs, so SQLite cannot open it, and a usable camera is given to show that the run
  // stops before importing.
  const std::vector<Case> cases = {
      {"no camera", [](CameraRunBed&) {}, true, 1,
       "no camera detected \xE2\x80\x94 connect it by USB, power it on"},
      {"manifest cannot open", [](CameraRunBed& b) { fileio::makeDirs(b.stateFile("manifest.db")); },
       false, 1, "ERROR: cannot open manifest "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CameraRunBed bed;
    const std::string photo = bed.photo("a/DCIM/A.JPG", "2024:05:01 10:00:00", "a");
    c.arrange(bed);
    // An empty list is still a list given, so the run does not search for real cameras and the
    // result does not depend on what is plugged in.
    std::optional<Sources> sources = Sources{};
    if (!c.noSources) sources->push_back(bed.camera("a", "Cam A"));
    EXPECT_EQ(run(bed, sources), c.code);
    EXPECT_THAT(bed.log(), HasSubstr(c.line));
    EXPECT_FALSE(fileio::exists(bed.archive));
  }
}

TEST(CameraRun, AnotherRunHoldingTheLockEndsItQuietly) {
  CameraRunBed bed;
  bed.photo("a/DCIM/A.JPG", "2024:05:01 10:00:00", "a");
  // The lock has to stay held for the whole run, so the object lives until the end of the test.
  // The run gives way with 0, as another import at work is no failure.
  testing::HeldLock held(bed.state);
  EXPECT_EQ(run(bed, Sources{bed.camera("a", "Cam A")}), 0);
  EXPECT_THAT(bed.log(), HasSubstr("another import is already running; exiting\n"));
  EXPECT_FALSE(fileio::exists(bed.archive));
}

}  // namespace
}  // namespace qf::Runner
