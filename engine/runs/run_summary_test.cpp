/*
 * Pins the exact text of the summary line and the rules for notifying and for the exit code. Both
 * tests run a table of cases: one compares whole strings, the other runs finishRun against a real
 * StateFiles in a temporary directory with a recording notifier in place of the desktop's.
 */
#include "engine/runs/run_summary.h"

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "tests/fakes/recording_notifier.h"
#include "tests/support/temp_dir.h"

namespace qf::Runner {
namespace {

TEST(RunSummary, LineParts) {
  struct Case {
    Summary s;
    std::string line;
  };
  // 45.2 * 1,048,576 is 47,395,635.2, cut to whole bytes; it still prints as 45.2.
  const int64_t mb = 47'395'635;  // 45.2 MiB
  // The values fill Summary by position: imported, skipped, errors, bytes, recovered,
  // deletedNotBroughtBack, dryRun, dryRunPrefix, elapsedSeconds, uploadErrors, stillWriting. A
  // field added in the middle of the struct would shift them, often without a compile error.
  const Case cases[] = {
      {{12, 3, 0, mb, 2, 1, false, false, 34},
       "12 new (45.2 MiB), verified, 3 already imported (1 you deleted, not brought back) · 2 "
       "deleted photo(s) brought back in 34s"},
      {{0, 5, 0, 0, 0, 0, false, false, 0}, "0 new (0 B), 5 already imported in 0s"},
      // A file being written is neither imported nor an error: it is told.
      {{0, 1, 0, 0, 0, 0, false, false, 3, 0, 1}, "0 new (0 B), 1 already imported, 1 still being written in 3s"},
      {{2, 0, 1, 10, 0, 0, false, false, std::nullopt}, "2 new (10 B), 0 already imported, 1 errors"},
      {{4, 1, 0, 10, 0, 0, true, true, 1}, "DRY RUN: 4 new (10 B), 1 already imported in 1s"},
      {{4, 1, 0, 10, 0, 0, true, false, std::nullopt}, "4 new (10 B), 1 already imported"},
      // Failed offsite copies do not undo the import's proof.
      {{3, 0, 0, 10, 0, 0, false, false, 2, 3},
       "3 new (10 B), verified, 0 already imported, 3 upload errors in 2s"},
  };
  for (const Case& c : cases) EXPECT_EQ(summaryLine(c.s), c.line);

  // A drive that ran out of space is named once, with its remedy.
  Summary full{5, 0, 3, 10, 0, 0, false, false, 2};
  // The drive's text is passed in ready made; summaryLine adds the separator and the remedy.
  full.fullDrives = {"backup drive 'usb' is full: 0 B free, 3 file(s) (30 B) waiting"};
  EXPECT_EQ(summaryLine(full),
            "5 new (10 B), 0 already imported, 3 errors in 2s · backup drive 'usb' is full: 0 B free, 3 "
            "file(s) (30 B) waiting — free space on it or use another drive");
}

TEST(RunSummary, NotifiesOnlyForANormalRunThatDidSomething) {
  struct Case {
    Summary s;
    bool notifyOn;
    bool alsoNotify;
    bool shown;
    int code;
  };
  // The fifth case shows that alsoNotify cannot override notifications turned off, and the last
  // that upload errors alone give a notification and exit code 1.
  const Case cases[] = {
      {{1, 0, 0, 1}, true, false, true, 0},
      {{0, 0, 1, 0}, true, false, true, 1},
      {{0, 4, 0, 0}, true, false, false, 0},
      {{0, 4, 0, 0}, true, true, true, 0},
      {{1, 0, 0, 1}, false, true, false, 0},
      {{1, 0, 0, 1, 0, 0, true, true}, true, false, false, 0},
      {{0, 4, 0, 0, 0, 0, false, false, std::nullopt, 2}, true, false, true, 1},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so a log line left by an earlier case cannot satisfy the
    // check below.
    testing::TempDir dir;
    auto notifier = std::make_shared<testing::RecordingNotifier>();
    StateFiles state(dir.path(), notifier, {});
    Config config(dir / "archive");
    config.notify = c.notifyOn;
    EXPECT_EQ(finishRun(state, config, c.s, "the line", c.alsoNotify), c.code);
    EXPECT_EQ(notifier->shown().size(), c.shown ? 1u : 0u);
    // The log must hold the line whether or not it was shown; the leading space and the line feed
    // make sure it ends its log entry.
    EXPECT_NE(fileio::readFile(state.logPath()).value_or("").find(" the line\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace qf::Runner
