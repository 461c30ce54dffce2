/*
 * Checks the manual page from two sides: the escaping of single strings, and the finished page as
 * groff renders it. The second test needs groff installed, because it writes the page to a
 * temporary directory and runs the real formatter on it.
 */
#include "engine/cli/manual_page.h"

#include <gtest/gtest.h>

#include "engine/cli/command_table.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"

namespace qf::cli {
namespace {

TEST(ManualPage, RoffTextEscapesWhatRoffWouldRead) {
  struct Case {
    std::string_view text;
    std::string want;
  } cases[] = {
      {"--state DIR", "\\-\\-state DIR"},
      {"a\\b", "a\\eb"},
      {".quietframe", "\\&.quietframe"},
      {"'a'", "\\&'a'"},
      {"a.b 'c'", "a.b 'c'"},
  };
  for (const Case& c : cases) EXPECT_EQ(roffText(c.text), c.want) << c.text;
}

// The page as man shows it: groff reads it without a warning, and it names
// every command word with its program.
TEST(ManualPage, GroffReadsItWithoutWarningsAndItNamesEveryCommand) {
  testing::TempDir dir;
  const std::string page = dir.write("quietframe-native.1", manualPage("9.8.7"));
  const auto shown = testing::runProcess({"groff", "-man", "-Tutf8", "-ww", "-P", "-cbou", page});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  EXPECT_NE(shown.out.find("quietframe 9.8.7"), std::string::npos);
  for (const CommandRow& row : commandTable()) {
    const std::string first(row.lines.front().substr(2, row.lines.front().find(' ', 20) - 2));
    EXPECT_NE(shown.out.find(first), std::string::npos) << first;
  }
}

}  // namespace
}  // namespace qf::cli
