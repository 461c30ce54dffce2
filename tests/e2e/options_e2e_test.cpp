// Options are options: every command refuses one it does not read with one
// line on standard error and status 2, and answers "--help" with its own help and
// status 0, before it does anything at all - no legacy state adopted, no card
// trusted or imported, no file of the state written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/cli/frame.h"
#include "engine/cli/help.h"
#include "engine/core/file_io.h"
#include "tests/e2e/e2e.h"
#include "tests/support/exif_fixture.h"

namespace qf::e2e {
namespace {

TEST(Options, EveryCommandRefusesAnOptionItDoesNotReadAndAnswersHelpBeforeDoingAnything) {
  testing::TempDir dir;
  const std::string home = dir / "home";
  // A legacy state folder waiting to be adopted: it is the state of the
  // runs below, with settings, an untrusted card and a prepared clear.
  const std::string legacy = home + "/.nimbara";
  dir.write("home/.nimbara/config.json", R"({"archive": ")" + dir / "archive" + R"("})");
  dir.write("home/.nimbara/clear_plan.json",
            R"({"model":"CARD","count":1,"kept":0,"files":[{"folder":"/DCIM","name":"A.JPG","key":"k"}]})");
  dir.write("volumes/CARD/DCIM/A.JPG", testing::fakeJpeg("2024:05:01 10:00:00", "card photo"));
  testing::ProcessOptions o;
  o.env["QUIETFRAME_VOLUMES"] = dir / "volumes";
  const auto before = treeFacts(dir.path());

  const std::string card = dir / "volumes/CARD";
  const std::vector<std::vector<std::string>> commands = {
      {"quickkey", card + "/DCIM/A.JPG"},
      {"run", card, "--archive", dir / "a", "--db", dir / "d.db"},
      {"sync", "--archive", dir / "a", "--db", dir / "d.db", "--mirror", "b:" + dir / "b"},
      {"audit"}, {"audit", "--db", dir / "d.db"},
      {"rebuild", "--archive", dir / "a", "--db", dir / "d.db"},
      {"status"}, {"camera-list"}, {"camera-import", "--db", dir / "d.db", "--archive", dir / "a"},
      {"trust"}, {"trust", card}, {"untrust", "CARD"}, {"cards"},
      {"trust-camera", "--fake-source", card}, {"untrust-camera", "M"},
      {"card-list", card}, {"restore-archive"}, {"staging-release"}, {"thumbs", "--backfill"},
      {"records", "backup"}, {"remote", "sync"}, {"stats"}, {"library"},
      {"export", "--keys", "-", "--to", dir / "x"},
      {"hide", "--keys", "-"}, {"unhide", "--keys", "-"}, {"delete", "--keys", "-"},
      {"restore", "--keys", "-"}, {"forget", "--keys", "-"},
      {"rate", "--stars", "1", "--keys", "-"}, {"pick", "--keys", "-"},
      {"reject", "--keys", "-"}, {"unflag", "--keys", "-"},
      {"tag", "add", "--tag", "t", "--keys", "-"}, {"source-tags", "--photos", "--tags", "t"},
      {"trash", "empty"}, {"move-library", "--to", dir / "m"},
      {"cloud", "disable"}, {"cloud-setup", "--state", legacy}, {"cloud-sync", "--db", dir / "d.db"},
      {"calibrate", "--db", dir / "d.db"}, {"reupload", "--all"},
      {"set-album", "A", "--photos"}, {"set-destination", "A", "--photos"},
      {"camera", "--verify-clear", "--fake-source", card}, {"camera", "--fake-source", card},
      {"photos", "--fake-source", card}, {"clear-card", card}, {"execute-clear"},
      {"run"}, {"run", "--auto"}, {"run-full", "--state", legacy}, {"sync"},
      {"sync-all", "--state", legacy},
  };
  for (const auto& command : commands) {
    for (const char* option : {"--frobnicate", "--help"}) {
      std::vector<std::string> args = command;
      args.insert(args.begin() + 1, option);
      SCOPED_TRACE(args[0] + " " + option);
      const auto r = engine(args, home, o);
      const bool help = std::string(option) == "--help";
      EXPECT_EQ(r.status, help ? 0 : 2);
      EXPECT_EQ(r.out, help ? *cli::helpFor(args[0]) + "\n" : "");
      EXPECT_EQ(r.err, help ? "" : cli::refusalLine(args[0], "--frobnicate is not an option of " + args[0]) + "\n");
    }
  }
  EXPECT_EQ(treeFacts(dir.path()), before);
  EXPECT_FALSE(fileio::exists(home + "/.quietframe"));
}

}  // namespace
}  // namespace qf::e2e
