// The camera, photo-library and clear commands, run as the real engine over
// folders handled as cameras and cards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "engine/cli/frame.h"
#include "tests/e2e/e2e.h"
#include "tests/support/exif_fixture.h"

namespace qf::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// A home with a state directory whose settings name the archive, and a
// stand-in "notify-send" first on PATH that appends its arguments to a file.
class CameraCommands : public ::testing::Test {
 protected:
  // Runs before each test, so every test starts from the default settings, an empty archive and no
  // recorded notification.
  void SetUp() override {
    settings(json::Value::object());
    // The shell's printf repeats its format for each argument, so one notification becomes one
    // line with "|" after each argument, such as "Quietframe|2 new (...". The tests match on that
    // form.
    const std::string tool = dir_.write("bin/notify-send",
                                        "#!/bin/sh\nprintf '%s|' \"$@\" >> \"" + (dir_ / "notes") + "\"\necho >> \"" +
                                            (dir_ / "notes") + "\"\n");
    ::chmod(tool.c_str(), 0755);
  }
  // Writes the whole file anew: a key in `extra` replaces the default of the same name, and extras
  // from an earlier call are gone. Call it before the run that should see it.
  void settings(json::Value extra) {
    json::Value config = {{"archive", archive_}, {"notify", true}};
    config.update(extra);
    dir_.write("state/config.json", json::compact(config));
  }
  testing::ProcessResult run(std::vector<std::string> args) {
    // Every command shares this one state folder, which is how a later run in a test finds the
    // manifest, trusted cameras or clear plan of an earlier one.
    args.insert(args.end(), {"--state", state_});
    testing::ProcessOptions o;
    o.env.emplace("PATH", (dir_ / "bin") + ":" + std::getenv("PATH"));
    o.env.emplace("TMPDIR", dir_ / "tmp");
    fileio::makeDirs(dir_ / "tmp");
    return engine(args, dir_.path(), o);
  }
  std::string photo(const std::string& rel, const std::string& day, const std::string& body) {
    return dir_.write(rel, testing::fakeJpeg(day, body));
  }
  // The notifications shown so far; waits a little for one that is expected.
  std::string notes(bool expectSome) {
    // Waits at most 3000 times 20 ms, about a minute, and stops as soon as the file exists. With
    // `expectSome` false it reads at once, and a missing file gives an empty string.
    for (int i = 0; i < 3000 && expectSome && !fileio::exists(dir_ / "notes"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fileio::readFile(dir_ / "notes").value_or("");
  }

  testing::TempDir dir_;
  // Built from `dir_`, so this and the archive path must stay declared after it: members are
  // initialized in order of declaration.
  std::string state_ = dir_ / "state";
  std::string archive_ = dir_ / "archive";
};

TEST_F(CameraCommands, CameraImportsNewFilesOnceAndTellsTheUser) {
  photo("cam/DCIM/100FIX/IMG_0001.JPG", "2024:05:01 14:03:22", "one");
  photo("cam/DCIM/100FIX/IMG_0002.JPG", "2024:05:02 09:00:00", "two");
  auto first = run({"camera", "--fake-source", dir_ / "cam", "--model", "Fixture X1"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("importing from Fixture X1 (gphoto2) ...\n"));
  EXPECT_THAT(first.out, HasSubstr("), verified, 0 already imported in "));
  EXPECT_TRUE(fileio::exists(archive_ + "/2024/2024-05-02/IMG_0002.JPG"));
  EXPECT_THAT(notes(true), HasSubstr("Quietframe|2 new ("));

  auto second = run({"camera", "--fake-source", dir_ / "cam", "--model", "Fixture X1"});
  EXPECT_EQ(second.status, 0) << second.err;
  // The same folder and state as before, so both photos are recognized from the first run.
  EXPECT_THAT(second.out, HasSubstr(" 0 new (0 B), 2 already imported in "));
  EXPECT_TRUE(fileio::exists(dir_ / "cam/DCIM/100FIX/IMG_0001.JPG"));  // deleting is off by default
}

TEST_F(CameraCommands, TrustCameraGoesOnIntoAnImportUnlessToldNot) {
  photo("cam/DCIM/A.JPG", "2024:05:01 14:03:22", "one");
  auto held = run({"trust-camera", "--fake-source", dir_ / "cam", "--model", "First", "--no-import"});
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(held.out, "trusted camera: First\n");
  // No archive folder at all shows that --no-import stopped before any copy.
  EXPECT_FALSE(fileio::exists(archive_));

  // A new model name is needed here, as "First" is already trusted by now.
  auto imports = run({"trust-camera", "--fake-source", dir_ / "cam", "--model", "Second"});
  EXPECT_EQ(imports.status, 0) << imports.err;
  EXPECT_THAT(imports.out, ::testing::StartsWith("trusted camera: Second\n"));
  EXPECT_THAT(imports.out, HasSubstr("importing from Second (gphoto2) ...\n"));
  EXPECT_TRUE(fileio::exists(archive_ + "/2024/2024-05-01/A.JPG"));

  auto again = run({"trust-camera", "--fake-source", dir_ / "cam", "--model", "Second"});
  // The whole output is this one line, so trusting a known model again does not start an import.
  EXPECT_EQ(again.out, "already trusted: Second\n");
}

TEST_F(CameraCommands, CameraWithoutATestFolderLooksForUsbCameras) {
  auto r = run({"camera", "--model", "Ignored"});
  // Finding no camera is a failure here, whereas "camera-list" reports it with status 0.
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("camera backend: gphoto2\n"));
  EXPECT_THAT(r.out, EndsWith("no camera detected \xE2\x80\x94 connect it by USB, power it on, and make "
                              "sure it isn't claimed by another app (a file manager or photo app)\n"));
}

TEST_F(CameraCommands, PhotosImportsATestLibraryWithItsAlbumAndRefusesWithoutOne) {
  settings({{"photos_library", {{"enabled", true}, {"album", "Family"}}}});
  photo("lib/A.JPG", "2024:05:01 14:03:22", "one");
  auto r = run({"photos", "--fake-source", dir_ / "lib"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, EndsWith("), verified, 0 already imported\n"));
  auto manifest = Manifest::open(state_ + "/manifest.db");
  ASSERT_TRUE(manifest.ok());
  // Reads the manifest directly, because the command's output does not show the album. One photo
  // must give one row, with the album from the settings.
  auto rows = ManifestSql::rows(*manifest.value(), "SELECT album FROM files");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "Family");
  EXPECT_TRUE(fileio::exists(dir_ / "lib/A.JPG"));

  // The settings still enable the library, so the refusal comes from the missing test folder and
  // not from a setting.
  auto refused = run({"photos"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.out,
              EndsWith("Photos access was not granted \xE2\x80\x94 no system photo library is available on Linux\n"));
}

TEST_F(CameraCommands, ClearCardPlansThenExecuteClearDeletesExactlyThePlannedFiles) {
  const std::string a = photo("card/DCIM/100/A.JPG", "2024:05:01 10:00:00", "a");
  const std::string b = photo("card/DCIM/100/B.JPG", "2024:05:01 11:00:00", "b");
  ASSERT_EQ(run({"camera", "--fake-source", dir_ / "card"}).status, 0);  // A and B are archived
  // Written after the import, so C has no archived copy and the plan has to keep it.
  const std::string c = photo("card/DCIM/100/C.JPG", "2024:05:01 12:00:00", "c");

  // "--before" takes its value wherever it stands; the card path is still found.
  auto plan = run({"clear-card", "--before", "2999-01-01", dir_ / "card/", "--plan"});
  EXPECT_EQ(plan.status, 0) << plan.err;
  EXPECT_THAT(plan.out, EndsWith("verify & clear: 2 protected file(s) ready to delete, 1 kept\n"));
  const json::Value written = json::parse(fileio::readFile(state_ + "/clear_plan.json").value_or(""));
  EXPECT_EQ(written["model"], "card");
  // The command was given "card/", but the plan stores the path without the trailing slash.
  EXPECT_EQ(written["source_path"], dir_ / "card");
  EXPECT_TRUE(fileio::exists(a) && fileio::exists(b) && fileio::exists(c));
  // Planning must not import C on the way either.
  EXPECT_FALSE(fileio::exists(archive_ + "/2024/2024-05-01/C.JPG"));

  // Same name and capture time, but other and longer contents than the plan recorded.
  photo("card/DCIM/100/B.JPG", "2024:05:01 11:00:00", "b, replaced after the plan");
  // Kept, named, and the clear ends with an error: it did not do all it was
  // asked to.
  auto done = run({"execute-clear"});
  EXPECT_EQ(done.status, 1) << done.err;
  EXPECT_THAT(done.out, HasSubstr("kept B.JPG: it changed since the plan\n"));
  // A is the one deleted and B the one kept. C was never in the plan, so it is not counted.
  EXPECT_THAT(done.out,
              EndsWith("verify & clear: deleted 1 file(s), kept 1 \xE2\x80\x94 1 kept for the reasons named above\n"));
  EXPECT_FALSE(fileio::exists(a));
  EXPECT_TRUE(fileio::exists(b));
  EXPECT_TRUE(fileio::exists(c));
  // The plan is used up even though B was kept, so the next run finds nothing pending and ends
  // with 0.
  EXPECT_FALSE(fileio::exists(state_ + "/clear_plan.json"));

  auto none = run({"execute-clear"});
  EXPECT_EQ(none.status, 0);
  EXPECT_THAT(none.out, EndsWith("no pending clear plan\n"));
}

TEST_F(CameraCommands, VerifyClearDeletesAtOnceOnlyWhenEveryFileIsVerified) {
  // Root reads a file whatever its mode, so without a way to drop that power B would be verified
  // and the test would prove nothing.
  if (!canDropOverride()) GTEST_SKIP() << "as root this needs setpriv to make a file unreadable";
  const std::string a = photo("cam/DCIM/A.JPG", "2024:05:01 10:00:00", "a");
  const std::string b = photo("cam/DCIM/B.JPG", "2024:05:01 11:00:00", "b");
  ::chmod(b.c_str(), 0);
  testing::ProcessOptions o;
  o.env.emplace("TMPDIR", dir_ / "tmp");
  fileio::makeDirs(dir_ / "tmp");
  // Bypasses run(), which cannot drop root's override, so the state folder and TMPDIR are passed
  // by hand.
  auto kept = engineWithoutOverride(
      {"camera", "--verify-clear", "--fake-source", dir_ / "cam", "--state", state_}, dir_.path(), o);
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_THAT(kept.out, HasSubstr("verify error B.JPG: "));
  EXPECT_THAT(kept.out, HasSubstr("kept everything on FakeCamera \xE2\x80\x94 1 file(s) couldn't be verified\n"));
  // A is archived, yet it stays: one file that cannot be verified holds back the clear for the
  // whole camera.
  EXPECT_TRUE(fileio::exists(a));
  EXPECT_TRUE(fileio::exists(archive_ + "/2024/2024-05-01/A.JPG"));

  ::chmod(b.c_str(), 0644);
  auto cleared = run({"camera", "--verify-clear", "--auto", "--fake-source", dir_ / "cam"});
  EXPECT_EQ(cleared.status, 0) << cleared.err;
  // Both count as protected, A through the copy made by the earlier run and B through the import
  // in this one.
  EXPECT_THAT(cleared.out, EndsWith("verify & clear: deleted 2 protected file(s), kept 0\n"));
  EXPECT_FALSE(fileio::exists(a));
  EXPECT_FALSE(fileio::exists(b));
}

// A camera's, the photo library's and a clear's import each write their
// per-file errors to the log as to standard error: the window sends the user
// to the log.
TEST_F(CameraCommands, EveryImportRoadLogsItsPerFileErrors) {
  settings({{"photos_library", {{"enabled", true}}}});
  photo("cam/DCIM/A.JPG", "2024:05:01 10:00:00", "a");
  // A's day folder in the archive is a plain file: its copy fails.
  dir_.write("archive/2024/2024-05-01", "not a folder");
  const std::vector<std::vector<std::string>> roads = {
      {"camera", "--fake-source", dir_ / "cam"},
      {"photos", "--fake-source", dir_ / "cam"},
      {"camera", "--verify-clear", "--fake-source", dir_ / "cam"},
  };
  // The copy fails each time, so A never becomes "already imported" and every road meets the same
  // error afresh.
  for (const auto& args : roads) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    (void)::unlink((state_ + "/quietframe.log").c_str());
    const auto r = run(args);
    const std::string log = fileio::readFile(state_ + "/quietframe.log").value_or("");
    std::vector<std::string> errors;
    for (size_t at = 0; at < r.err.size();) {
      // The smaller value covers a last line without a newline: find gives npos, `end` becomes the
      // size, and `at` then passes it and ends the loop. For "ERROR a\nX", `end` is 7, then 9.
      const size_t end = std::min(r.err.find('\n', at), r.err.size());
      const std::string line = r.err.substr(at, end - at);
      // Searching backwards from position 0 can only match there, so this tests for a prefix.
      if (line.rfind("ERROR ", 0) == 0 || line.rfind("WARNING: ", 0) == 0) errors.push_back(line);
      at = end + 1;
    }
    // Without this the loop below would pass on an empty list.
    EXPECT_FALSE(errors.empty()) << r.out << r.err;
    // The space before and the newline after allow a prefix in the log but require the rest of the
    // line to be the same.
    for (const std::string& line : errors) EXPECT_THAT(log, HasSubstr(" " + line + "\n"));
    // The original must outlive a failed copy, above all on the --verify-clear road.
    EXPECT_TRUE(fileio::exists(dir_ / "cam/DCIM/A.JPG"));
  }
}

TEST_F(CameraCommands, BadClearArgumentsAreRefusedBeforeAnythingRuns) {
  struct Case {
    // The first element is the command's name, which the expected refusal line is built from.
    std::vector<std::string> args;
    std::string reason;
  };
  // A missing card path, then a month of 13 given to both commands that take --before.
  const std::vector<Case> cases = {
      {{"clear-card"}, "needs <card>"},
      {{"clear-card", dir_ / "card", "--before", "2024-13-01"},
       "--before takes a day as YYYY-MM-DD, not \"2024-13-01\""},
      {{"camera", "--verify-clear", "--before", "2024-13-01"},
       "--before takes a day as YYYY-MM-DD, not \"2024-13-01\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, cli::refusalLine(c.args[0], c.reason) + "\n");
    // SetUp has already made the state folder, so a missing log means the refusal came before
    // logging began.
    EXPECT_FALSE(fileio::exists(state_ + "/quietframe.log"));
  }
}

}  // namespace
}  // namespace qf::e2e
