// The process frame: usage text and help, where the state folder is, legacy
// state adoption, the signal handler.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/cli/dispatch.h"
#include "engine/cli/frame.h"
#include "engine/cli/help.h"
#include "engine/core/file_io.h"
#include "tests/e2e/e2e.h"

namespace qf::e2e {
namespace {

namespace fio = qf::fileio;

// The usage text goes to standard output only when asked for, or when no
// command word is given at all; anything else refused gets one line on
// standard error.
TEST(Frame, UsageTextForNoWordAndOneLineForAnUnknownWord) {
  testing::TempDir home;
  // The engine ends its text with a newline that usageText() leaves out. Both streams are compared
  // whole, so an empty expected string also demands that nothing was printed there.
  const std::string usage = cli::usageText() + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, usage, ""},
      {{"--state", home / "s"}, usage, ""},
      {{"frobnicate"}, "", cli::unknownCommandLine("frobnicate") + "\n"},
      {{"Status"}, "", cli::unknownCommandLine("Status") + "\n"},
      {{"help", "frobnicate"}, "", cli::unknownCommandLine("frobnicate") + "\n"},
      {{"quickkey"}, "", cli::refusalLine("quickkey", "needs <file>") + "\n"},
  };
  for (const Case& c : cases) {
    auto r = engine(c.args, home.path());
    // Refusals and the bare usage text share status 2; only a request for help ends with 0. The
    // first row has no arguments, so its label must not index args[0].
    EXPECT_EQ(r.status, 2) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Frame, HelpForOneCommandWhereverItIsAsked) {
  testing::TempDir home;
  const std::string status = *cli::helpFor("status") + "\n";
  // The first element spells out its type because a nested brace list gives the compiler nothing
  // to deduce from; the later elements take their type from it.
  for (std::vector<std::string> args : {std::vector<std::string>{"help", "status"}, {"status", "--help"},
                                        {"--help", "status"}, {"--state", home / "s", "status", "--help"}}) {
    auto r = engine(args, home.path());
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, status) << args[0];
  }
  for (std::vector<std::string> args : {std::vector<std::string>{"help"}, {"--help"}}) {
    auto r = engine(args, home.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, cli::usageText() + "\n");
  }
  // Checked after all the runs: answering a help request creates no state folder, not even the one
  // that "--state" names in the fourth form.
  EXPECT_FALSE(fio::exists(home / "s"));
  EXPECT_FALSE(fio::exists(home / ".quietframe"));
}

// Where the state folder is: "--state" on either side of the command word,
// else a QUIETFRAME_STATE that names one, else ~/.quietframe, never the
// folder the user stands in.
TEST(Frame, StateFolderFromTheOptionOnEitherSideOrTheVariableOrTheHome) {
  struct Case {
    const char* name;
    std::vector<std::string> args;            // "S" stands for the state folder named
    std::optional<std::string> variable;      // QUIETFRAME_STATE; "S" as above
    const char* state;                        // below the test folder
  } cases[] = {
      {"option before the word", {"--state", "S", "status"}, std::nullopt, "named"},
      {"option after the word", {"status", "--state", "S"}, std::nullopt, "named"},
      {"variable", {"status"}, "S", "named"},
      {"empty variable", {"status"}, "", "home/.quietframe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each row, so that a manifest.db left by one run cannot satisfy the check
    // of the next.
    testing::TempDir dir;
    fio::makeDirs(dir / "cwd");
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(a == "S" ? dir / "named" : a);
    testing::ProcessOptions opts;
    opts.cwd = dir / "cwd";
    // An unset key is left out of the map, and engine() then adds it as "not set". A value put in
    // here survives, since emplace does not replace an existing key, so the last row really passes
    // an empty variable.
    if (c.variable) opts.env["QUIETFRAME_STATE"] = *c.variable == "S" ? dir / "named" : *c.variable;
    auto r = engine(args, dir / "home", opts);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // substr(0, 1) of an empty output is an empty string, so a silent run fails the comparison
    // instead of throwing.
    EXPECT_EQ(r.out.substr(0, 1), "{");
    EXPECT_TRUE(fio::exists(dir / c.state + "/manifest.db"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "cwd")) << "something was written where the user stands";
  }
}

struct LegacyCase {
  const char* name;
  std::vector<std::string> dirs;   // folders made in HOME before the run
  std::vector<std::string> files;  // files made in HOME before the run
  bool stateOption;                // "--state" on the command line
  bool stateVariable;              // QUIETFRAME_STATE set to "" (the same as not set)
  std::vector<std::string> present;  // paths in HOME afterwards
  std::vector<std::string> absent;   // paths gone afterwards
};

// GoogleTest finds this by the argument's namespace and prints the case name in failures; without
// it the struct would be shown as raw bytes.
void PrintTo(const LegacyCase& c, std::ostream* os) { *os << c.name; }

class LegacyState : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyState, AdoptsOnlyWhenNothingElseNamesTheState) {
  const LegacyCase& c = GetParam();
  testing::TempDir home;
  // Folders come before files, so that .nimbara/nimbara.log finds its parent in place. A row that
  // wants .nimbara to be a plain file lists it only under files.
  for (const auto& d : c.dirs) fio::makeDirs(home / d);
  for (const auto& f : c.files) home.write(f, "x");
  // quickkey needs a file argument and is refused with status 2 without one, so the run gets a
  // real file to succeed on.
  std::string file = home.write("photo.jpg", "bytes");
  std::vector<std::string> args{"quickkey", file};
  // With the option given, the row expects .nimbara to stay where it is and no .quietframe to
  // appear.
  if (c.stateOption) args.insert(args.end(), {"--state", home / "elsewhere"});
  testing::ProcessOptions opts;
  if (c.stateVariable) opts.env["QUIETFRAME_STATE"] = "";
  auto r = engine(args, home.path(), opts);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& p : c.present) EXPECT_TRUE(fio::exists(home / p)) << c.name << ": " << p;
  for (const auto& p : c.absent) EXPECT_FALSE(fio::exists(home / p)) << c.name << ": " << p;
}

// The rows also fix the order of the search: with both .nimbara and .shotferry present, only
// .nimbara becomes .quietframe and .shotferry stays. A plain file called .nimbara does not count,
// so .shotferry is moved instead. An existing .quietframe stops the move altogether.
INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyState,
    ::testing::Values(
        LegacyCase{"moves and renames the log", {".nimbara"}, {".nimbara/nimbara.log", ".nimbara/cards.json"},
                   false, false, {".quietframe/quietframe.log", ".quietframe/cards.json"},
                   {".nimbara", ".quietframe/nimbara.log"}},
        LegacyCase{"moves a folder without a log unchanged", {".shotferry/thumbs"}, {}, false, false,
                   {".quietframe/thumbs"}, {".shotferry", ".quietframe/quietframe.log"}},
        LegacyCase{"state option", {".nimbara"}, {}, true, false, {".nimbara"}, {".quietframe"}},
        LegacyCase{"an empty state variable names no state", {".nimbara"}, {}, false, true,
                   {".quietframe"}, {".nimbara"}},
        LegacyCase{"existing state folder", {".quietframe", ".nimbara"}, {}, false, false,
                   {".nimbara", ".quietframe"}, {}},
        LegacyCase{"first legacy name wins", {".nimbara", ".shotferry"}, {}, false, false,
                   {".quietframe", ".shotferry"}, {".nimbara"}},
        LegacyCase{"a file is passed over", {".shotferry"}, {".nimbara"}, false, false,
                   {".quietframe", ".nimbara"}, {".shotferry"}}),
    [](const auto& info) {
      // GoogleTest does not accept spaces in a parameter name, so "state option" becomes
      // "state_option". Names must still differ after this replacement, or the suite fails to
      // register.
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Starts `quickkey` on a FIFO, where it blocks in open(), and waits until the
// process has its signal handler armed (SIGINT and SIGTERM blocked in the
// main thread and waited for by the handler thread).
int startBlockedEngine(const testing::TempDir& dir, const std::vector<std::string>& extra,
                       const testing::ProcessOptions& opts) {
  // Opening a FIFO for reading waits for a writer. The tests never open the other end, so the
  // process stays alive until it is signalled.
  std::string fifo = dir / "fifo";
  ::mkfifo(fifo.c_str(), 0600);
  std::vector<std::string> argv{kEngine, "quickkey", fifo};
  argv.insert(argv.end(), extra.begin(), extra.end());
  // This goes around engine(), so its defaults for HOME and QUIETFRAME_STATE do not apply; the
  // caller has to set both in opts.
  int pid = testing::startProcess(argv, opts);
  // Up to 1000 looks 10 ms apart, about ten seconds. A signal sent before the mask is in place
  // would end the process by its default action, with no chance to clean up.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // SigBlk is a hexadecimal mask in which signal n has bit n-1: SIGINT (2) gives 0x2 and
      // SIGTERM (15) gives 0x4000, together 0x4002. Comparing with the whole mask requires both,
      // not just one of them.
      if (line.rfind("SigBlk:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & 0x4002) == 0x4002)
        return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // ADD_FAILURE records the failure and goes on, so the caller still gets the pid and can signal
  // and wait for the process.
  ADD_FAILURE() << "the engine never armed its signal handler";
  return pid;
}

struct SignalCase {
  const char* name;
  int sig;
  // What progress.json holds when the signal arrives. Own and StringPid carry the same digits,
  // once as a number and once as a string; only the number counts as the engine's own.
  enum { Own, Other, Garbage, StringPid, None } progress;
  // Whether the file should be gone afterwards; not looked at for None, where there was no file.
  bool removed;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Signals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signals, RemovesOnlyItsOwnProgressAndEndsWith130) {
  const SignalCase& c = GetParam();
  testing::TempDir dir;
  testing::ProcessOptions opts;
  opts.env["HOME"] = dir.path();
  opts.env["QUIETFRAME_STATE"] = dir / "state";
  fio::makeDirs(dir / "state");
  // The engine has to start first, because its pid goes into the file. The file is then written
  // while the engine waits on the FIFO, and the signal is sent last.
  int pid = startBlockedEngine(dir, {}, opts);
  std::string progress = dir / "state/progress.json";
  switch (c.progress) {
    case SignalCase::Own: dir.write("state/progress.json", "{\"active\":true,\"pid\":" + std::to_string(pid) + "}"); break;
    case SignalCase::Other: dir.write("state/progress.json", "{\"pid\":1}"); break;
    case SignalCase::Garbage: dir.write("state/progress.json", "{not json"); break;
    case SignalCase::StringPid: dir.write("state/progress.json", "{\"pid\":\"" + std::to_string(pid) + "\"}"); break;
    case SignalCase::None: break;
  }
  ::kill(pid, c.sig);
  // 130 is 128 + 2, the usual status for SIGINT; the SIGTERM rows expect the same number, not 143.
  EXPECT_EQ(testing::waitProcess(pid), 130);
  if (c.progress != SignalCase::None) {
    EXPECT_EQ(!fio::exists(progress), c.removed);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Signals,
                         ::testing::Values(SignalCase{"own_int", SIGINT, SignalCase::Own, true},
                                           SignalCase{"own_term", SIGTERM, SignalCase::Own, true},
                                           SignalCase{"other", SIGINT, SignalCase::Other, false},
                                           SignalCase{"garbage", SIGTERM, SignalCase::Garbage, false},
                                           SignalCase{"string_pid", SIGINT, SignalCase::StringPid, false},
                                           SignalCase{"absent", SIGINT, SignalCase::None, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share the name Signals with the fixture, since the parameterized tests are
// registered under Cases/Signals.
TEST(Signals, RelativeStateOptionResolvesAgainstTheWorkingFolder) {
  testing::TempDir dir;
  testing::ProcessOptions opts;
  opts.env["HOME"] = dir / "home";
  opts.env["QUIETFRAME_STATE"] = std::nullopt;
  // "rel" means dir/rel only from the child's working folder. The test process does not change its
  // own, so the file disappears only if the engine resolved the path against the folder it was
  // started in.
  opts.cwd = dir.path();
  fio::makeDirs(dir / "rel");
  int pid = startBlockedEngine(dir, {"--state", "rel"}, opts);
  dir.write("rel/progress.json", "{\"pid\":" + std::to_string(pid) + "}");
  ::kill(pid, SIGINT);
  EXPECT_EQ(testing::waitProcess(pid), 130);
  EXPECT_FALSE(fio::exists(dir / "rel/progress.json"));
}

}  // namespace
}  // namespace qf::e2e
