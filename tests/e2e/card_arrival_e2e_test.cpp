// A card inserted while another run holds the run lock is read before the
// last run ends: the run that found its cards itself reads every card that
// came meanwhile, and an automatic run started for such a card waits for the
// lock, then reads what the other run did not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/core/state_open.h"
#include "engine/core/test_points.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/support/held_lock.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class CardArrival : public CardRunBed {
 protected:
  CardArrival() {
    settings({{"notify", false}});
    dir.write("state/cards.json", R"([{"name":"CARD1","match":"name"},{"name":"CARD2","match":"name"}])");
    card("CARD1", 2);
    // Approved, and not yet in: inserted while the first run imports.
    for (int i = 0; i < 2; ++i)
      photo(waiting, "DCIM/100/IMG_" + std::to_string(i) + ".JPG", "second card " + std::to_string(i));
  }

  // CARD2 comes in: its folder moves under the volume root.
  std::string insertSecond() {
    std::error_code ec;
    std::filesystem::rename(waiting, card2, ec);
    return ec ? "cannot insert CARD2: " + ec.message() : "";
  }

  // CARD2's photos are in the archive, and its verdict says so.
  void expectSecondRead(const std::string& out) {
    EXPECT_THAT(out, HasSubstr("SAFE TO FORMAT " + card2 + " — all 2 files have")) << out;
    const json::Value safety = mountedSafety("CARD2");
    EXPECT_EQ(safety["safe"], true) << safety;
    EXPECT_EQ(safety["files"], 2) << safety;
  }

  const std::string waiting = dir / "in the hand/CARD2";
  const std::string card2 = root + "/CARD2";
};

// A mount agent that starts one run at a time never starts a run for the
// card that came during one: the run on reads it before it ends.
TEST_F(CardArrival, TheAutomaticRunReadsACardThatCameWhileItRan) {
  const auto r = runHeldAt(std::string(TestPoints::cardImportCopied), {"run", "--auto"},
                           [&] { return insertSecond(); });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + root + "/CARD1"));
  EXPECT_THAT(r.out, HasSubstr("card " + card2 + " came while this run was on; reading it"));
  expectSecondRead(r.out);
}

// The automatic run started for CARD2 while the user's import of CARD1 runs
// waits for it, then reads CARD2 and leaves CARD1's new verdict standing.
TEST_F(CardArrival, AnAutomaticRunRefusedByTheLockWaitsAndReadsWhatTheOtherRunDidNot) {
  const std::string out = dir / "auto.out";
  const std::string err = dir / "auto.err";
  int autoRun = -1;
  const auto held = runHeldAt(std::string(TestPoints::cardImportCopied), {"run", root + "/CARD1"}, [&] {
    if (auto why = insertSecond(); !why.empty()) return why;
    std::vector<std::string> argv{kEngine, "run", "--auto"};
    auto o = options();
    o.env["HOME"] = dir / "home";
    autoRun = testing::startProcess(argv, o, out, err);
    for (int i = 0; i < 3000; ++i) {
      if (fileio::readFile(out).value_or("").find(StateOpen::runLockWaitLine) != std::string::npos) return std::string();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "the automatic run never said it waits:\n" + fileio::readFile(out).value_or("");
  });
  EXPECT_EQ(held.status, 0) << held.out << held.err;
  EXPECT_THAT(held.out, Not(HasSubstr(card2)));
  ASSERT_GT(autoRun, 0);
  const int status = testing::waitProcess(autoRun);
  const std::string autoOut = fileio::readFile(out).value_or("");
  EXPECT_EQ(status, 0) << autoOut << fileio::readFile(err).value_or("");
  EXPECT_THAT(autoOut, HasSubstr(root + "/CARD1 was read by the run this one waited for; its verdict stands"));
  EXPECT_THAT(autoOut, Not(HasSubstr("importing from " + root + "/CARD1")));
  expectSecondRead(autoOut);
  EXPECT_EQ(mountedSafety("CARD1")["safe"], true);
}

// A wait has its deadline: a run that holds the lock past it leaves the
// automatic run to give up, say so and fail, and status tells it.
TEST_F(CardArrival, AnAutomaticRunGivesUpItsWaitAtTheDeadlineAndSaysSo) {
  insertSecond();
  extraEnv["QUIETFRAME_TEST_LOCK_WAIT"] = "1";
  {
    testing::HeldLock lock(state);
    const auto r = run({"run", "--auto"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(std::string("ERROR: ") + StateOpen::runLockWaitEnded));
    EXPECT_THAT(r.out, Not(HasSubstr("importing from")));
  }
  const auto status = json::parse(run({"status"}).out);
  std::string told;
  for (const auto& item : status["attention"])
    if (item["code"] == "run_lock_failed") told = item["message"].get<std::string>();
  EXPECT_THAT(told, HasSubstr("waited for another import to end, in vain, and read no card")) << status;
}

}  // namespace
}  // namespace qf::e2e
