/*
 * Holds the help texts and the command table to each other. Most tests walk the real table, so a
 * new row is checked for its words, options, line width and reachability without a change here.
 * Others pin the opening of the usage text and the forms shown for "run", so a change to those
 * rows needs a change here too. The line breaking and wrapping functions are tested on small
 * made-up lines.
 */
#include "engine/cli/help.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/cli/command_table.h"

namespace qf::cli {
namespace {

// The commands as people and scripts have long known them stay first, in
// their order; the lines once joined with seven blanks are broken there.
constexpr char kLongKnown[] =
    "usage:\n"
    "  quietframe-native quickkey <file>\n"
    "  quietframe-native run <source> --archive <dir> --db <file>\n"
    "      [--mirror id:path ...]\n"
    "  quietframe-native sync --archive <dir> --db <file>\n"
    "      --mirror id:path [...]\n"
    "  quietframe-native audit --db <file> [--full]\n"
    "      [--reachable id:path ...]\n"
    "  quietframe-native rebuild --archive <dir> --db <file>\n"
    "  quietframe-native rebuild --from-snapshot <file> --db <file> [--replace]\n"
    "  quietframe-native stats --db <file>\n"
    "  quietframe-native records restore --from <drive id|drive|file> [--replace]\n"
    "  quietframe-native records list [--from <drive|file> ...]\n"
    "  quietframe-native records backup | records accept\n"
    "  quietframe-native remote add --remote ID --bucket B --region R\n"
    "      [--prefix P] [--endpoint URL] [--path-style] [--convenience]\n"
    "  quietframe-native remote test|set-key|sync [--all]|remove --remote ID\n"
    "      (add and set-key read the access key id and secret on stdin)\n"
    "  quietframe-native card-list <volume> [--thumbs]\n"
    "  quietframe-native run <volume> --only FILE   (paths inside the card)\n"
    "  quietframe-native library [--offset N] [--limit N]\n"
    "      [--view photos|hidden|deleted|removed] [--tag NAME ...]\n"
    "      [--pick picks|rejects|unflagged] [--min-stars N]\n"
    "  quietframe-native hide|unhide|delete|restore|forget --keys FILE|-\n"
    "  quietframe-native tag add|remove --tag NAME [--tag ...] --keys FILE|-\n"
    "  quietframe-native tag link --tag NAME --album ALBUM | tag unlink --tag NAME\n"
    "  quietframe-native rate --stars 0-5 | pick | reject | unflag\n"
    "      --keys FILE|-\n"
    "  quietframe-native source-tags --card KEY|--folder ID|--camera M|--photos\n"
    "      [--tags \"a, b\" | --clear]\n"
    "  quietframe-native trash empty [--keys FILE|-]\n"
    "  quietframe-native export --keys FILE|- --to <dir>\n"
    "  quietframe-native cloud album-add --album NAME --keys FILE|-\n";

// The columns a line takes on a terminal: one per character.
size_t columns(std::string_view line) {
  // Counts the bytes that do not continue a UTF-8 character: continuation bytes have the top bits
  // 10, so their masked value is 0x80. A dash of three bytes therefore counts as one column, where
  // size() would give three. The mask also works where char is signed, because it keeps only bits
  // 6 and 7.
  return static_cast<size_t>(std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The words of a text: what stands between blanks and the marks of a usage
// line ("|", brackets, parentheses, commas, colons, quotes).
std::set<std::string> words(std::string_view text) {
  std::set<std::string> out;
  std::string word;
  // The blank added at the end closes the last word, which would otherwise never reach the set.
  for (char c : std::string(text) + " ") {
    // "test|set-key|sync" gives three words, and "[--tag" gives "--tag". Dashes are not
    // separators, so an option is matched whole: "--tags" does not stand in for "--tag".
    if (std::string_view(" \n|[](),:\"").find(c) == std::string_view::npos) {
      word += c;
    } else if (!word.empty()) {
      out.insert(word);
      word.clear();
    }
  }
  return out;
}

TEST(Help, NamesEveryCommandWordAndEveryOptionItsCommandReads) {
  const auto inUsage = words(usageText());
  // "--state" is put in by hand because every command takes it, as its option note says, so the
  // check of valueFlags does not rely on a row listing it.
  std::set<std::string_view> read = {"--state"};
  for (const CommandRow& row : commandTable()) {
    for (std::string_view word : row.words) {
      EXPECT_TRUE(inUsage.count(std::string(word))) << word;
      const auto help = helpFor(word);
      // ASSERT and not EXPECT, since the next step reads the optional's value.
      ASSERT_TRUE(help) << word;
      // Looks in the command's own help, not the whole usage text, so an option explained only
      // under another command fails here.
      const auto inHelp = words(*help);
      for (std::string_view option : row.options)
        EXPECT_TRUE(inHelp.count(std::string(option))) << word << " " << option;
    }
    read.insert(row.options.begin(), row.options.end());
  }
  // An option that takes a value but that no command reads would be taken
  // for another command's, and its value with it.
  for (const std::string& option : valueFlags()) EXPECT_TRUE(read.count(option)) << option;
}

TEST(Help, KeepsTheLongKnownCommandsFirst) {
  const std::string usage = usageText();
  // sizeof counts the literal's closing zero byte, hence the minus 1. Only the beginning is
  // compared, so rows may be added after these but not between them.
  EXPECT_EQ(usage.substr(0, sizeof kLongKnown - 1), kLongKnown);
  // sizeof is one more than the compared text, so more than a single line feed has to follow it.
  EXPECT_GT(usage.size(), sizeof kLongKnown);
}

// A row after one of the same word without a form condition never runs.
TEST(CommandTable, EveryRowCanRun) {
  for (const CommandRow& row : commandTable()) {
    for (std::string_view word : row.words) {
      // Starts afresh for every word: a row without a form condition ends the chain for the words
      // it names, not for others. Rows with a condition may stand before it in any number.
      bool caught = false;
      for (const CommandRow* r : rowsNaming(word)) {
        EXPECT_FALSE(caught) << word << ": a row after the one that takes every form";
        if (!r->form) caught = true;
      }
    }
  }
}

// Every line of the usage text and of every command's help fits a terminal
// of 80 columns.
TEST(Help, EveryLineFitsEightyColumns) {
  std::vector<std::string> texts{usageText()};
  for (const CommandRow& row : commandTable())
    for (std::string_view word : row.words) texts.push_back(*helpFor(word));
  for (const std::string& text : texts) {
    size_t start = 0;
    // With <= an empty last line is looked at too; `start` then becomes size + 1 and the loop
    // ends.
    while (start <= text.size()) {
      const size_t end = std::min(text.find('\n', start), text.size());
      const std::string_view line = std::string_view(text).substr(start, end - start);
      EXPECT_LE(columns(line), 80u) << line;
      start = end + 1;
    }
  }
}

TEST(Help, BreaksTheLinesJoinedWithSevenBlanks) {
  struct Case {
    std::string_view line;
    // The third case has a run of only three blanks and must come back as a single line.
    std::vector<std::string> want;
  } cases[] = {
      {"  x run <s>       [--mirror m]", {"  x run <s>", "      [--mirror m]"}},
      {"  x lib [a]       [b]       [c]", {"  x lib [a]", "      [b]", "      [c]"}},
      {"  x run <volume> --only FILE   (paths)", {"  x run <volume> --only FILE   (paths)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(brokenLines(c.line), c.want) << c.line;
}

TEST(Help, WrapsAtBlanks) {
  // Indent 2, "one", a blank and "two" make 2 + 3 + 1 + 3 = 9 columns, which is allowed at width 9
  // and one too many at width 8 below.
  EXPECT_EQ(wrapped("one two three", 2, 9), "  one two\n  three\n");  // 9 fits
  EXPECT_EQ(wrapped("one two three", 2, 8), "  one\n  two\n  three\n");
  EXPECT_EQ(wrapped("one two", 0, 7), "one two\n");
  // "verylongword" has 12 letters against a width of 6: it is neither cut nor dropped, and the
  // words around it get lines of their own.
  EXPECT_EQ(wrapped("a verylongword b", 1, 6), " a\n verylongword\n b\n");
  // No words means no output at all, not even a line feed.
  EXPECT_EQ(wrapped("", 4, 80), "");
}

TEST(Help, ForOneCommandEveryFormOfItsWordWithTheNotesItNeeds) {
  const auto run = helpFor("run");
  ASSERT_TRUE(run);
  const size_t direct = run->find("quietframe-native run <source> --archive <dir> --db <file>\n"
                                  "      [--mirror id:path ...]\n");
  const size_t only = run->find("quietframe-native run <volume> --only FILE");
  const size_t cards = run->find("quietframe-native run [<source> ...] [--auto] [--dry-run]");
  // The order matters as well as the presence. A missing first or second form gives npos, which is
  // less than nothing, so these two comparisons catch it.
  EXPECT_LT(direct, only);
  EXPECT_LT(only, cards);
  // A missing third form would pass the comparison above, because npos is the largest size_t; this
  // line catches that.
  EXPECT_NE(cards, std::string::npos);
  EXPECT_NE(run->find("--token-url URL"), std::string::npos);  // the Google note
  EXPECT_NE(run->back(), '\n');  // the print adds it

  const auto status = helpFor("status");
  ASSERT_TRUE(status);
  // "status" shows both sides of the note rule: the note for every command appears, the Google
  // note does not, as no row of that word reads its options.
  EXPECT_NE(status->find("--state DIR"), std::string::npos);
  EXPECT_EQ(status->find("--token-url"), std::string::npos);
  EXPECT_EQ(status->find("quietframe-native run"), std::string::npos);

  // Words are matched with their case, and an empty word names no row; both give nothing rather
  // than an empty help text.
  EXPECT_EQ(helpFor("Status"), std::nullopt);
  EXPECT_EQ(helpFor(""), std::nullopt);
}

}  // namespace
}  // namespace qf::cli
