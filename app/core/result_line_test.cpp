/*
 * Checks two text functions by tables of input and expected value. The first test gives resultLine
 * a run's whole output with its exit status and compares the one line picked, its error flag and
 * the warning beside it. The second gives withoutSafeVerdict such a finished line and compares
 * what is left once the verdict of safety is taken out. The tests share no state, and the order of
 * the rows doesn't matter.
 */
#include "app/core/result_line.h"

#include <gtest/gtest.h>

namespace qf::app {
namespace {

// The rows fix an order of choice: a line with a count of new files wins over a later summary,
// else the last line that is neither blank nor a warning is taken, and a warning stands as the
// line only when there is nothing else. A time stamp counts only in full and with text after it,
// so "2024" and "1500 uploaded" keep their digits.
TEST(ResultLine, PicksTheLineAndDropsOnlyARealTimeStamp) {
  struct Case {
    const char* name;
    const char* output;
    // In these rows 0 goes with no error, 1 and 130 with one. The number reaches the text only
    // when the output has no words of its own, as in "failed (exit 130)".
    int status;
    // Filled in order: the line, whether it is an error, the warning beside it. Rows that give two
    // values expect the third at its default, so a stray warning fails them too. With three
    // warnings in the output the last is shown and the others counted: "(and 2 more warnings)".
    ResultLine expected;
  };
  const Case cases[] = {
      {"the log line with new files beats a later summary",
       "2024-06-14 18:29:00 card EOS: 3 new (6.3 KB), 1 skipped\nall done\n", 0,
       {"card EOS: 3 new (6.3 KB), 1 skipped", false}},
      {"the last of several such lines",
       "2024-06-14 18:29:00 a: 1 new (1 KB)\n2024-06-14 18:30:00 b: 2 new (2 KB)\nend\n", 0,
       {"b: 2 new (2 KB)", false}},
      {"otherwise the last line, empty lines skipped", "one\ntwo\n\n\n", 0, {"two", false}},
      {"a count that begins a line keeps every character",
       "1500 uploaded + confirmed, 0 failed — album placement done\n", 0,
       {"1500 uploaded + confirmed, 0 failed — album placement done", false}},
      {"four digits alone", "2024\n", 0, {"2024", false}},
      {"a time stamp with nothing after it stays", "2024-06-14 18:29:00 \n", 0, {"2024-06-14 18:29:00 ", false}},
      {"a time stamp with a letter in it is no time stamp", "2024-06-14 18:2x:00 message here\n", 0,
       {"2024-06-14 18:2x:00 message here", false}},
      {"a failure shows its line as an error", "2024-06-14 18:29:00 ERROR: cannot open manifest\n", 1,
       {"ERROR: cannot open manifest", true}},
      {"a failure without output", "", 1, {"failed (exit 1)", true}},
      {"a failure with only blank lines", "\n\n", 130, {"failed (exit 130)", true}},
      {"success without output", "", 0, {"", false}},
      {"a side step's warning that arrives last goes beside the outcome",
       "qf: 0 copied, 25 errors\nprotection: 15 of 40 files have their required verified copies\n"
       "WARNING: records not copied to 'qf': write x: No space left on device\n",
       1,
       {"protection: 15 of 40 files have their required verified copies", true,
        "WARNING: records not copied to 'qf': write x: No space left on device"}},
      {"beside the line with new files too, the last warning with how many more",
       "2024-06-14 18:29:00 WARNING: the verdict on /m/C could not be stored: busy\n"
       "2024-06-14 18:29:01 3 new (3 KB)\nWARNING remote 'r': slow\nWARNING: records not copied to 'd': gone\n",
       0,
       {"3 new (3 KB)", false, "WARNING: records not copied to 'd': gone (and 2 more warnings)"}},
      {"a card run's summary keeps what it deleted",
       "2024-06-14 18:29:00 H9CCARD: 1500 new (8.4 GiB)\n"
       "1500 new (8.4 GiB), verified, 0 already imported in 9m · Safe to format this card · deleted 1500 protected "
       "file(s) from H9CCARD\n",
       0,
       {"1500 new (8.4 GiB), verified, 0 already imported in 9m · Safe to format this card · deleted 1500 protected "
        "file(s) from H9CCARD",
        false}},
      {"a warning alone is the line", "2024-06-14 18:29:00 WARNING: no previews can be made: x\n", 0,
       {"WARNING: no previews can be made: x", false}},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ goes on after a mismatch, so one run can report several rows; the name tells
    // which.
    EXPECT_EQ(resultLine(c.output, c.status), c.expected) << c.name;
  }
}

// The parts of a line are parted by " · ", and a verdict goes together with its separator. "DO NOT
// FORMAT" stays, and so does "ejected — safe to remove", which speaks of removal and not of
// formatting.
TEST(ResultLineTest, OnlyAVerdictOfSafetyIsTakenOut) {
  struct Case {
    QString line;
    // No value means the line held no such verdict, which is a different answer from a string
    // equal to the line.
    std::optional<QString> bare;
  } cases[] = {
      {"0 new (0 B), 10 already imported in 0s · Safe to format this card", "0 new (0 B), 10 already imported in 0s"},
      {"3 new (3 KB), verified, 0 already imported in 1s · Safe to format this card · ejected — safe to remove",
       "3 new (3 KB), verified, 0 already imported in 1s · ejected — safe to remove"},
      {"2 new (2 KB), verified, 0 already imported in 1s · All discovered media protected",
       "2 new (2 KB), verified, 0 already imported in 1s"},
      // A run of several cards names each with its verdict.
      {"4 new (4 KB), 0 already imported, 1 errors in 2s · CARD: Safe to format · PULLCARD: DO NOT FORMAT — the "
       "card went away before it was read: its photos were not imported · OTHER: Safe to format",
       "4 new (4 KB), 0 already imported, 1 errors in 2s · PULLCARD: DO NOT FORMAT — the card went away before it "
       "was read: its photos were not imported"},
      // What the run deleted stays once its verdict is taken out.
      {"1500 new (8.4 GiB), verified in 9m · Safe to format this card · deleted 1500 protected file(s) from H9CCARD",
       "1500 new (8.4 GiB), verified in 9m · deleted 1500 protected file(s) from H9CCARD"},
      // A line that calls nothing safe stays as it is.
      {"3 new (3 KB), 0 already imported in 1s · 3 file(s) not yet protected", std::nullopt},
      {"watched folder changed — importing…", std::nullopt},
  };
  // The optionals themselves are compared, so a function that handed back the unchanged line where
  // nullopt is due would fail.
  for (const Case& c : cases) EXPECT_EQ(withoutSafeVerdict(c.line), c.bare) << c.line.toStdString();
}

}  // namespace
}  // namespace qf::app
