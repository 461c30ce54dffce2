// Nothing is reported done that was not done: each of these once answered as
// a success, or went on without what it was asked for. Each now ends
// non-zero with one line that names its cause, and leaves every file as it
// was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "tests/e2e/e2e.h"
#include "tests/e2e/library_support.h"
#include "tests/support/exif_fixture.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;

class Refusals : public LibraryFixture {
 protected:
  // What one command said and how it ended; every file below the test's
  // folder is as it was.
  void expectRefused(const std::vector<std::string>& args, int status, const std::string& says,
                     bool onStandardError, bool withoutOverride = false) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto before = treeFacts(dir.path());
    testing::ProcessOptions opts;
    opts.env["QUIETFRAME_STATE"] = state;
    const auto r = withoutOverride ? engineWithoutOverride(args, dir.path(), opts) : engine(args, dir.path(), opts);
    EXPECT_EQ(r.status, status) << r.out << r.err;
    EXPECT_THAT(onStandardError ? r.err : r.out, HasSubstr(says)) << r.out << r.err;
    if (onStandardError) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(treeFacts(dir.path()), before);
  }
};

TEST_F(Refusals, EachEndsNonZeroNamingItsCauseAndChangesNothing) {
  const std::string card = dir / "volumes/CARD";
  dir.write("volumes/CARD/DCIM/100CANON/A.JPG", testing::fakeJpeg("2024:05:01 10:00:00", "on the card"));
  const std::string only = dir.write("only.txt", "DCIM/100CANON/A.JPG\nDCIM/100CANON/GONE.JPG\n");
  const std::string missing = dir / "no-such-list";
  const std::string unread = "can't read the key list \"" + missing + "\": No such file or directory";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
    bool onStandardError = true;
  } cases[] = {
      {{"audit", "--full", "--keys", missing}, 2, unread},
      {{"export", "--keys", missing, "--to", dir / "out"}, 2, unread},
      {{"hide", "--keys", missing}, 2, unread},
      {{"audit", "--keys"}, 2, "audit: --keys takes a value"},
      {{"status", "--db"}, 2, "status: --db takes a value"},
      {{"library", "--view", "bogus"}, 2, "library: --view takes photos|hidden|deleted|removed, not \"bogus\""},
      {{"library", "--pick", "bogus"}, 2, "--pick takes picks|rejects|unflagged, not \"bogus\""},
      {{"library", "--limit", "abc"}, 2, "--limit takes a whole number of 0 or more, not \"abc\""},
      {{"library", "--offset", "-5"}, 2, "--offset takes a whole number of 0 or more, not \"-5\""},
      {{"status", "extra"}, 2, "status: stray argument \"extra\""},
      {{"cards", "extra"}, 2, "cards: stray argument \"extra\""},
      {{"stats", "extra"}, 2, "stats: stray argument \"extra\""},
      {{"clear-card", card, "--before", "2024-13-01"}, 2, "--before takes a day as YYYY-MM-DD, not \"2024-13-01\""},
      {{"camera", "--verify-clear", "--before", "soon"}, 2, "--before takes a day as YYYY-MM-DD, not \"soon\""},
      {{"set-album", "--photos"}, 2, "set-album: needs <album> or --clear"},
      {{"help", "nosuch"}, 2, "\"nosuch\" is not a command"},
      {{"frobnicate"}, 2, "\"frobnicate\" is not a command"},
      {{"run", card, "--only", only},
       2,
       "the --only list \"" + only + "\" names \"DCIM/100CANON/GONE.JPG\", which is no photo or video on " + card},
      // A path that names nothing is never made into empty records, nor
      // taken for the current folder.
      {{"status", "--db", dir / "TYPO.db"}, 1, "no records at " + dir / "TYPO.db"},
      {{"stats", "--db", dir / "TYPO.db"}, 1, "no records at " + dir / "TYPO.db"},
      {{"move-library", "--to", ""}, 2, "move-library: --to takes a folder, not \"\""},
      {{"status", "--db", ""}, 2, "status: --db takes a file, not \"\""},
      {{"rebuild", "--archive", "", "--db", dir / "d.db"}, 2, "rebuild: --archive takes a folder, not \"\""},
      {{"export", "--keys", "-", "--to", ""}, 2, "export: --to takes a folder, not \"\""},
      {{"cloud", "disable"}, 1, "nothing to disable — Google Photos was never set up", false},
      {{"cloud", "disconnect"}, 1, "nothing to disconnect — this computer holds no Google Photos sign-in", false},
  };
  for (const Case& c : cases) expectRefused(c.args, c.status, c.says, c.onStandardError);
}

// The check writes where the move will, so that its "ok" holds; the move
// that fails names the file and the system's reason.
TEST_F(Refusals, MoveLibraryTriesTheWriteAndNamesWhyItFailed) {
  if (!canDropOverride()) GTEST_SKIP() << "needs setpriv to run without CAP_DAC_OVERRIDE";
  const std::string locked = dir / "locked";
  fileio::makeDirs(locked);
  ::chmod(locked.c_str(), 0555);
  const std::string target = locked + "/Photos";
  const std::string why = "can't move the library there: can't make the folder " + target + ": Permission denied";
  expectRefused({"move-library", "--to", target, "--check"}, 1, why, false, true);
  expectRefused({"move-library", "--to", target}, 1, why, false, true);

  // A folder the move can write into, but not one of the day folders below it.
  const std::string open = dir / "open";
  fileio::makeDirs(open + "/2024");
  ::chmod((open + "/2024").c_str(), 0555);
  testing::ProcessOptions opts;
  opts.env["QUIETFRAME_STATE"] = state;
  const auto r = engineWithoutOverride({"move-library", "--to", open}, dir.path(), opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, ::testing::StartsWith("the library wasn't moved: copying " + archive + "/2024/"));
  EXPECT_THAT(r.out, HasSubstr(" to " + open + "/2024/"));
  EXPECT_THAT(r.out, HasSubstr("Permission denied"));
  ::chmod((open + "/2024").c_str(), 0755);
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(json::parse(*fileio::readFile(state + "/config.json"))["archive"], archive);
}

// Settings that cannot be used stop "trust" before the card is approved, so
// that no card stays approved without the import it asked for.
TEST_F(Refusals, TrustChecksTheSettingsBeforeItApproves) {
  dir.write("volumes/CARD/DCIM/100CANON/A.JPG", testing::fakeJpeg("2024:05:01 10:00:00", "on the card"));
  dir.write("state/config.json", "{\"archive\": ");
  testing::ProcessOptions opts;
  opts.env["QUIETFRAME_STATE"] = state;
  opts.env["QUIETFRAME_VOLUMES"] = dir / "volumes";
  const auto before = treeFacts(dir.path());
  auto r = engine({"trust"}, dir.path(), opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("cannot use the settings"));
  EXPECT_EQ(treeFacts(dir.path()), before);
  EXPECT_FALSE(fileio::exists(state + "/cards.json"));

  // Without the import too: no approval is written beside settings that
  // every later run refuses.
  r = engine({"trust", "--no-import"}, dir.path(), opts);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("cannot use the settings"));
  EXPECT_EQ(treeFacts(dir.path()), before);
}

}  // namespace
}  // namespace qf::e2e
