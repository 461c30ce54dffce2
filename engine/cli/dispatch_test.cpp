#include "engine/cli/dispatch.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "engine/cli/command_table.h"
#include "engine/cli/frame.h"
#include "tests/support/temp_dir.h"

namespace qf::cli {
namespace {

// The screening ends the process; each refusal runs in a child.
TEST(ScreenDeathTest, RefusesWhatNoCommandReadsAndAnswersHelp) {
  struct Case {
    Args args;
    int status;
  };
  const Case cases[] = {
      {{"trust", "--help"}, 0},
      {{"--help"}, 0},
      {{"library", "--tag", "beach", "--help"}, 0},
      {{"status", "--auto"}, 2},                     // another command's flag
      {{"run", "--archive"}, 2},                     // no value: the card run, which reads no "--archive"
      {{"sync", "--mirror"}, 2},                     // likewise for the sync pass
      {{"camera", "--plan"}, 2},                     // "--plan" belongs to the clear form
      {{"records", "list", "--form", "x"}, 2},       // a misspelt option
      {{"run", "--auto", "--dryrun"}, 2},
      {{"frobnicate"}, 2},
      {{"run", "/media/u/CARD", "--only"}, 2},       // no list: not the whole card instead
      {{"--help", "status"}, 0},
      {{"--help", "frobnicate"}, 2},
      {{"frobnicate", "--help"}, 2},
      // "--state" names one folder: given, not empty, not two.
      {{"status", "--state"}, 2},
      {{"status", "--state", ""}, 2},
      {{"status", "--state", "/a", "--state", "/b"}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(screen(c.args), ::testing::ExitedWithCode(c.status), "") << c.args[0] << " " << c.args.back();
  }
}

// The application's own invocations, and values that look like options, go
// through untouched.
TEST(Screen, LetsEveryCommandsOwnOptionsThrough) {
  testing::TempDir dir;
  const Args allowed[] = {
      {"run", "--auto"},
      {"run", "/media/u/CARD", "--only", dir.write("selections/list.txt", "DCIM/A.JPG\n")},
      {"run", "/x", "--archive", "/a", "--db", "/d", "--mirror", "b:/m", "--state", "/s"},
      {"sync", "--api", "http://127.0.0.1:1", "--token-url", "http://127.0.0.1:1/t"},
      {"camera", "--verify-clear", "--plan", "--before", "2024-05-01"},
      {"camera", "--auto"},
      {"camera", "--verify-clear", "--auto", "--fake-source", "/c"},
      {"clear-card", "/media/u/CARD", "--plan"},
      {"library", "--offset", "0", "--limit", "400", "--view", "photos", "--tag", "--auto"},
      {"remote", "add", "--remote", "a", "--bucket", "b", "--region", "r", "--prefix", "p",
       "--endpoint", "https://s3.example", "--path-style", "--convenience"},
      {"source-tags", "--card", "C", "--json"},
      {"rate", "--stars", "0", "--keys", "-"},
      {"tag", "add", "--tag", "x", "--keys", "-"},
      {"trash", "empty", "--keys", "-"},
      {"staging-release", "--preview"},
      {"records", "list", "--from", "/media/u/B"},
      {"move-library", "--to", "/x", "--check"},
      {"card-list", "/media/u/CARD", "--thumbs"},
      {"audit", "--full"},
      {"cloud", "setup", "--no-browser"},
      {"quickkey", "/x", "--"},
      {"help", "run"},
      {"status", "--state", "/s", "--state", "/s"},
  };
  for (const Args& args : allowed) screen(args);  // returns: nothing refused
  SUCCEED();
}

// The least arguments that run `row` under `word`: one option of each group
// it needs (all but group `skip`), as many operands as it needs (without
// them when `noOperands`), and for a row chosen by its form the first of its
// own options that selects it. Every option that takes a value gets one its
// rule accepts; a list file is `list`.
struct Least {
  Args args;
  bool found = false;
};

std::string goodValue(std::string_view option, const std::string& list) {
  static const std::map<std::string_view, std::string_view, std::less<>> values = {
      {"--view", "photos"},    {"--pick", "picks"},      {"--service", "gphotos"}, {"--stars", "3"},
      {"--offset", "0"},       {"--limit", "10"},        {"--min-stars", "1"},     {"--workers", "2"},
      {"--max-probes", "5"},   {"--before", "2024-05-01"}, {"--mirror", "b:/m"}, {"--reachable", "b:/m"},
      {"--state", "/s"}};
  if (option == "--keys" || option == "--only") return list;
  const auto it = values.find(option);
  return it == values.end() ? "v" : std::string(it->second);
}

void addOption(Args& args, std::string_view option, const std::string& list) {
  args.emplace_back(option);
  if (valueFlags().count(option)) args.push_back(goodValue(option, list));
}

Least leastFor(const CommandRow& row, std::string_view word, const std::string& list,
               std::optional<size_t> skip = std::nullopt, bool noOperands = false) {
  Args args{std::string(word)};
  if (!noOperands) {
    for (size_t i = 0; i < row.operands.min; ++i)
      args.push_back(i == 0 && !row.operands.choices.empty() ? std::string(row.operands.choices.front()) : "x");
  }
  for (size_t g = 0; g < row.needs.size(); ++g)
    if (g != skip) addOption(args, row.needs[g].front(), list);
  if (rowFor(args) == &row) return {args, true};
  for (std::string_view option : row.options) {
    Args more = args;
    addOption(more, option, list);
    if (rowFor(more) == &row) return {more, true};
  }
  return {args, false};
}

Args plus(Args args, std::initializer_list<std::string> more) {
  args.insert(args.end(), more);
  return args;
}

// The argument screen of every form of every command word, made from the
// command table: the least arguments pass; an unknown option, a value
// option without its value or with one outside its rule, a stray word, a
// missing operand and a missing needed option are each refused with one
// line that names the command and what was wrong.
TEST(Screen, EveryFormRefusesWhatItCannotHonourInOneLine) {
  testing::TempDir dir;
  const std::string list = dir.write("list.txt", "k1\n");
  for (const CommandRow& row : commandTable()) {
    for (std::string_view w : row.words) {
      const std::string word(w);
      const Least least = leastFor(row, word, list);
      SCOPED_TRACE(::testing::PrintToString(least.args));
      ASSERT_TRUE(least.found) << "no arguments select this form";
      EXPECT_EQ(refusal(least.args), std::nullopt);
      const auto refused = [&word](const Args& args, const std::string& reason) {
        EXPECT_EQ(refusal(args), refusalLine(word, reason)) << ::testing::PrintToString(args);
      };
      const auto refusedNaming = [&word](const Args& args, const std::string& named) {
        const auto line = refusal(args);
        ASSERT_TRUE(line) << ::testing::PrintToString(args);
        EXPECT_EQ(line->rfind("quietframe-native: " + word + ": ", 0), 0u) << *line;
        EXPECT_NE(line->find(named), std::string::npos) << *line;
        EXPECT_TRUE(line->ends_with("(see quietframe-native help " + word + ")")) << *line;
        EXPECT_EQ(line->find('\n'), std::string::npos) << *line;
      };
      refused(plus(least.args, {"--frobnicate"}), "--frobnicate is not an option of " + word);
      if (row.operands.max != Operands::any) {
        Args stray = least.args;
        stray.insert(stray.end(), row.operands.max + 1, "extra");
        refusedNaming(stray, "\"extra\"");
      }
      for (std::string_view option : row.options) {
        if (!valueFlags().count(option)) continue;
        refused(plus(least.args, {std::string(option)}), std::string(option) + " takes a value");
        if (valueRefusal(option, "bogus")) refusedNaming(plus(least.args, {std::string(option), "bogus"}), "not \"bogus\"");
      }
      for (size_t g = 0; g < row.needs.size(); ++g) {
        const Least without = leastFor(row, word, list, g);
        if (without.found) refusedNaming(without.args, "needs " + std::string(row.needs[g].front()));
      }
      if (row.operands.min > 0) {
        const Least bare = leastFor(row, word, list, std::nullopt, true);
        if (bare.found) refusedNaming(bare.args, "needs ");
      }
    }
  }
}

// What the user reads for the refusals people meet most.
TEST(Screen, NamesTheArgumentAndWhatItTakes) {
  testing::TempDir dir;
  struct Case {
    Args args;
    std::string line;
  } cases[] = {
      {{"library", "--view", "bogus"},
       "quietframe-native: library: --view takes photos|hidden|deleted|removed, not \"bogus\" (see "
       "quietframe-native help library)"},
      {{"library", "--pick", "bogus"},
       "quietframe-native: library: --pick takes picks|rejects|unflagged, not \"bogus\" (see quietframe-native "
       "help library)"},
      {{"library", "--limit", "abc"},
       "quietframe-native: library: --limit takes a whole number of 0 or more, not \"abc\" (see "
       "quietframe-native help library)"},
      {{"library", "--offset", "-5"},
       "quietframe-native: library: --offset takes a whole number of 0 or more, not \"-5\" (see "
       "quietframe-native help library)"},
      {{"rate", "--stars", "6", "--keys", "-"},
       "quietframe-native: rate: --stars takes 0 to 5, not \"6\" (see quietframe-native help rate)"},
      {{"clear-card", "/c", "--before", "2024-13-01"},
       "quietframe-native: clear-card: --before takes a day as YYYY-MM-DD, not \"2024-13-01\" (see "
       "quietframe-native help clear-card)"},
      {{"audit", "--db", "/d", "--reachable", "nocolon"},
       "quietframe-native: audit: --reachable takes id:path, not \"nocolon\" (see quietframe-native help audit)"},
      {{"status", "extra"},
       "quietframe-native: status: stray argument \"extra\" (see quietframe-native help status)"},
      {{"status", "--db"}, "quietframe-native: status: --db takes a value (see quietframe-native help status)"},
      {{"audit", "--keys"}, "quietframe-native: audit: --keys takes a value (see quietframe-native help audit)"},
      {{"records", "nosuch"},
       "quietframe-native: records: takes list|restore|backup|accept, not \"nosuch\" (see quietframe-native "
       "help records)"},
      {{"records"},
       "quietframe-native: records: needs list|restore|backup|accept (see quietframe-native help records)"},
      {{"rebuild", "--db", "/d"},
       "quietframe-native: rebuild: needs --archive or --from-snapshot (see quietframe-native help rebuild)"},
      {{"run", "/c", "--archive", "/a", "--db", "/d", "--auto"},
       "quietframe-native: run: --auto is not an option of this form of run (see quietframe-native help run)"},
      {{"status", "--state", "/a", "--state", "/b"},
       "quietframe-native: status: --state names two folders, \"/a\" and \"/b\" (see quietframe-native help "
       "status)"},
      {{"status", "--state", ""},
       "quietframe-native: status: --state takes a folder, not \"\" (see quietframe-native help status)"},
      {{"move-library", "--to", ""},
       "quietframe-native: move-library: --to takes a folder, not \"\" (see quietframe-native help move-library)"},
      {{"records", "restore"},
       "quietframe-native: records: needs --from (see quietframe-native help records)"},
      {{"records", "list", "--replace"},
       "quietframe-native: records: --replace is not an option of this form of records (see quietframe-native "
       "help records)"},
      {{"hide", "--keys", dir / "missing"},
       "quietframe-native: hide: can't read the key list \"" + dir / "missing" +
           "\": No such file or directory (see quietframe-native help hide)"},
      {{"frobnicate"}, "quietframe-native: \"frobnicate\" is not a command (see quietframe-native help)"},
      {{"Status"}, "quietframe-native: \"Status\" is not a command (see quietframe-native help)"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.args), c.line);
}

// A key list that cannot be read is refused, never taken for an empty one.
TEST(Screen, ListFilesMustBeReadable) {
  testing::TempDir dir;
  const std::string notText = dir.write("keys.bin", "k1\n\xFF\n");
  EXPECT_EQ(refusal({"audit", "--keys", notText}),
            refusalLine("audit", "the key list \"" + notText + "\" is not UTF-8 text"));
  EXPECT_EQ(refusal({"run", "/c", "--only", dir.path()}),
            refusalLine("run", "can't read the --only list \"" + dir.path() + "\": Is a directory"));
  EXPECT_EQ(refusal({"run", "/c", "--only", notText}), std::nullopt);  // paths need not be UTF-8
  EXPECT_EQ(refusal({"audit", "--keys", "-"}), std::nullopt);
}

TEST(Dispatch, StateBeforeTheCommandWordGoesBehindIt) {
  struct Case {
    Args args;
    Args want;
  } cases[] = {
      {{"--state", "/s", "status"}, {"status", "--state", "/s"}},
      // Behind everything: quickkey and the direct run read their argument 1.
      {{"--state", "/s", "run", "/card", "--archive", "/a", "--db", "/d"},
       {"run", "/card", "--archive", "/a", "--db", "/d", "--state", "/s"}},
      {{"status", "--state", "/s"}, {"status", "--state", "/s"}},
      // No command word after it, or no value: left for the usage text.
      {{"--state", "/s"}, {"--state", "/s"}},
      {{"--state"}, {"--state"}},
  };
  for (const Case& c : cases) EXPECT_EQ(withStateAfterWord(c.args), c.want) << c.args[0];
}

}  // namespace
}  // namespace qf::cli
