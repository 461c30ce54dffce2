#include "engine/cli/dispatch.h"

#include <gtest/gtest.h>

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
  const Args allowed[] = {
      {"run", "--auto"},
      {"run", "/media/u/CARD", "--only", "/s/selections/list.txt"},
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
