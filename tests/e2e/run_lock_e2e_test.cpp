// A run lock that cannot be taken for a reason other than another run
// holding it is that failure, named with the system's reason, never "a run
// under way": the commands that take the lock themselves and the runs (the
// automatic one's failure kept for "status") alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "tests/e2e/card_library.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/e2e/e2e.h"
#include "tests/support/held_lock.h"

namespace qf::e2e {
namespace {

TEST(RunLock, ALockFileThatCannotBeMadeIsThatFailureNotARunUnderWay) {
  Library lib;
  ASSERT_EQ(lib.import().status, 0);
  lib.configure("library");
  ::unlink((lib.state + "/lock").c_str());
  ASSERT_TRUE(fileio::makeDirs(lib.state + "/lock"));

  const std::vector<std::vector<std::string>> commands = {
      {"trash", "empty"},
      {"move-library", "--to", lib.dir / "big disk/Photos"},
      {"rebuild", "--archive", lib.archive, "--db", lib.db},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    auto r = lib.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cannot take the run lock: open " + lib.state + "/lock: Is a directory\n");
  }
  EXPECT_TRUE(fileio::exists(lib.archive + "/" + lib.rels[0]));
  EXPECT_FALSE(fileio::exists(lib.dir / "big disk/Photos"));
}

using ::testing::HasSubstr;
using ::testing::Not;

// The automatic run ("run --auto") and "status" on a state folder that has
// its manifest, run as a user who cannot write past file permissions.
class AutomaticRunLock : public CardRunBed {
 protected:
  AutomaticRunLock() {
    settings({{"notify", false}});
    EXPECT_EQ(run({"status"}).status, 0);
  }

  testing::ProcessResult limited(const std::vector<std::string>& args) {
    return engineWithoutOverride(args, dir / "home", options());
  }

  // The "run_lock_failed" item of the status document, or null.
  json::Value lockItem() {
    const auto r = limited({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json::Value doc = json::parse(r.out);
    for (const auto& item : doc["attention"])
      if (item["code"] == "run_lock_failed") return item;
    return nullptr;
  }

  const std::string lock = state + "/lock";
  const std::string record = state + "/run_lock_failure.json";
};

TEST_F(AutomaticRunLock, ALockThatCannotBeTakenIsNamedWithItsReasonAndStatusShowsIt) {
  if (!canDropOverride()) GTEST_SKIP() << "as root, these runs need setpriv to obey file permissions";
  struct Case {
    std::string name;
    std::function<std::string()> spoil;  // gives why a case cannot be made here, else ""
    std::function<void()> mend;
    std::string shown;  // how status tells it
  };
  const std::vector<Case> cases = {
      // As after one run with sudo: the lock file belongs to someone else.
      {"a lock file of another user",
       [&]() -> std::string {
         if (::geteuid() != 0) return "only root can give a file to another user";
         if (::chown(lock.c_str(), 65534, 65534) != 0 || ::chmod(lock.c_str(), 0644) != 0) return "chown failed";
         return "";
       },
       [&] { ASSERT_EQ(::chown(lock.c_str(), ::geteuid(), ::getegid()), 0); },
       "The last automatic import could not start: cannot take the run lock: open " + lock +
           ": Permission denied"},
      // No record can be kept there: status finds the lock as the run did.
      {"a read-only state folder",
       [&]() -> std::string {
         ::unlink(lock.c_str());
         return ::chmod(state.c_str(), 0555) == 0 ? "" : "chmod failed";
       },
       [&] { ASSERT_EQ(::chmod(state.c_str(), 0755), 0); },
       "No import can start: cannot take the run lock: open " + lock + ": Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (const std::string why = c.spoil(); !why.empty()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << why << "\n";
      continue;
    }
    auto r = limited({"run", "--auto"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("ERROR: cannot take the run lock: open " + lock + ": Permission denied"));
    EXPECT_THAT(r.out, Not(HasSubstr("already running")));
    const json::Value item = lockItem();
    ASSERT_FALSE(item.is_null());
    EXPECT_EQ(item["severity"], "error");
    EXPECT_THAT(item["message"].get<std::string>(), HasSubstr(c.shown));

    c.mend();
    r = limited({"run", "--auto"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fileio::exists(record));
    EXPECT_TRUE(lockItem().is_null());
  }
}

TEST_F(AutomaticRunLock, AStateThatIsAFileIsNamedWithItsReason) {
  const std::string file = dir.write("not-a-folder", "x");
  auto o = options();
  o.env["QUIETFRAME_STATE"] = file;
  const auto r = engine({"run", "--auto"}, dir / "home", o);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("ERROR: cannot take the run lock: open " + file + "/lock: Not a directory"));
  EXPECT_EQ(fileio::readFile(file), "x");
}

// Only a lock truly held by another run is "already running", and nothing
// is kept for it. A run the user asked of a named card, or a clear, is left
// undone: a failure that says so (1), with the card and a waiting plan as
// they were. (The automatic run waits for it: card_arrival_e2e_test.cpp.)
TEST_F(AutomaticRunLock, ALockHeldByAnotherRunLeavesANamedRunOrAClearUndone) {
  const std::string cardPath = card("CARD", 2);
  const std::string plan = R"({"model":"CARD","source_path":")" + cardPath +
                           R"(","count":1,"files":[{"folder":"/DCIM/100","name":"IMG_0.JPG","key":"k"}]})";
  dir.write("state/clear_plan.json", plan);
  const std::string cardBefore = everythingBelow(cardPath);
  testing::HeldLock held(state);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;
  };
  const std::string refused =
      "ERROR: another import is already running \u2014 nothing was done; try again when it has finished\n";
  const std::vector<Case> cases = {
      {{"run", cardPath}, 1, refused},
      {{"clear-card", cardPath}, 1, refused},
      {{"clear-card", cardPath, "--plan"}, 1, refused},
      {{"execute-clear"}, 1, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(r.out, ::testing::EndsWith(c.line));
    EXPECT_FALSE(fileio::exists(record));
    EXPECT_TRUE(lockItem().is_null());
    EXPECT_EQ(everythingBelow(cardPath), cardBefore);
    EXPECT_EQ(fileio::readFile(state + "/clear_plan.json"), plan);
  }
}

}  // namespace
}  // namespace qf::e2e
