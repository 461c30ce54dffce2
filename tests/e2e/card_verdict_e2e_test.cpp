// A card's verdict holds for the card as it is now, on a real exFAT card on a
// loop device: a card put back with new photos is not called safe before a
// run has judged them, neither while that run copies nor after it was killed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/core/json_text.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/support/loop_volume.h"
#include "tests/support/sqlite_side_files.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;

class CardVerdictNow : public CardRunBed {
 protected:
  void SetUp() override {
    const std::string why = volume.mount(dir / "card.img", "CARD", "", card, "64M");
    if (!why.empty()) GTEST_SKIP() << why;
    fileio::makeDirs(drive);
    settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}, {"notify", false}});
    trustDrive("d");
    const auto r = run({"trust", "--no-import", card});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // `n` photos of about `size` bytes on the card mounted at `at`, named
  // `stem` and a number.
  void photos(const std::string& at, int n, const std::string& stem, size_t size = 4000) {
    for (int i = 0; i < n; ++i)
      photo(at, "DCIM/100CANON/" + stem + std::to_string(i) + ".JPG",
            stem + std::to_string(i) + std::string(size, static_cast<char>('a' + i % 26)));
  }

  // The card judged safe with 4 photos, then taken out, given `more` new
  // photos elsewhere and put back. Gives the first verdict's "checked_at".
  std::string judgedThenRefilled(int more) {
    photos(card, 4, "OLD_");
    const auto r = run({"run", "--auto"});
    EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 4 files have 2 verified copies")) << r.err;
    const json::Value first = safety();
    EXPECT_EQ(first["safe"], true) << first;
    EXPECT_EQ(volume.remount(dir / "elsewhere"), "");
    photos(dir / "elsewhere", more, "NEW_", 60000);
    EXPECT_EQ(volume.remount(card), "");
    return first.value("checked_at", "");
  }

  // The card's "safety" in a fresh status document.
  json::Value safety() {
    const auto r = run({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json::Value doc = json::parse(r.out);
    EXPECT_TRUE(doc.is_object()) << r.out;
    if (!doc.is_object()) return nullptr;
    for (const auto& c : doc["mounted"]) {
      if (c["name"] == "CARD") return c["safety"];
    }
    return nullptr;
  }

  testing::ProcessOptions runOptions() const {
    auto o = options();
    o.env["HOME"] = dir / "home";
    return o;
  }

  const std::string card = root + "/CARD";
  const std::string drive = dir / "drive";
  testing::LoopVolume volume{testing::FileSystem::exfat};
};

TEST_F(CardVerdictNow, AKilledImportOfARefilledCardLeavesItUncheckedUntilARunJudgesItAll) {
  const std::string checkedAt = judgedThenRefilled(40);
  // Put back, before any run: the verdict was for 4 files.
  EXPECT_EQ(safety(), json::Value({{"safe", false}, {"checked", false}, {"new_files", 40},
                                   {"reason", "40 new file(s) since it was checked"},
                                   {"checked_at", checkedAt}}));

  // The automatic run is killed after it has copied some of the new photos.
  auto held = runOptions();
  held.env["QUIETFRAME_TEST_HOLD"] = "card-import-copied";
  const std::string err = dir / "run.err";
  const int pid = testing::startProcess({kEngine, "run", "--auto"}, held, dir / "run.out", err);
  bool reached = false;
  for (int i = 0; i < 3000 && !reached; ++i) {
    reached = fileio::readFile(err).value_or("").find("held at card-import-copied\n") != std::string::npos;
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const json::Value during = safety();
  ::kill(pid, SIGKILL);
  testing::waitProcess(pid);
  ASSERT_TRUE(reached) << fileio::readFile(err).value_or("");
  EXPECT_EQ(during["safe"], false) << during;
  EXPECT_EQ(during["checked"], false) << during;

  const json::Value after = safety();
  EXPECT_EQ(after["safe"], false) << after;
  EXPECT_EQ(after["reason"], "its last import did not finish") << after;
  EXPECT_TRUE(after["since"].is_string()) << after;

  // The next finished run judges the whole card.
  const auto r = run({"run", "--auto"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 44 files have 2 verified copies"));
  const json::Value judged = safety();
  EXPECT_EQ(judged["safe"], true) << judged;
  EXPECT_EQ(judged["files"], 44) << judged;
}

TEST_F(CardVerdictNow, NoStatusDuringTheImportOfARefilledCardSaysSafeBeforeItsOwnVerdict) {
  const std::string before = judgedThenRefilled(120);
  ASSERT_FALSE(before.empty());
  const int pid = testing::startProcess({kEngine, "run", "--auto"}, runOptions(), dir / "run.out", dir / "run.err");
  int polls = 0;
  int status = 0;
  for (;;) {
    const bool ended = ::waitpid(pid, &status, WNOHANG) == pid;
    const json::Value s = safety();
    ++polls;
    if (s.is_object() && s.value("safe", false)) {
      EXPECT_NE(s.value("checked_at", ""), before) << "the earlier verdict, for 4 files, at poll " << polls;
      EXPECT_EQ(s["files"], 124) << s;
    }
    if (ended) break;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << fileio::readFile(dir / "run.out").value_or("");
  EXPECT_GE(polls, 2);
  EXPECT_EQ(safety()["safe"], true);
}

// A safe verdict is not given from records read as they stand, beside a
// journal that is not theirs: the pages of another program's unfinished
// write may be in the file.
TEST_F(CardVerdictNow, ASafeVerdictIsWithheldWhileAStrangersJournalLiesBesideTheRecords) {
  photos(card, 2, "IMG_");
  const auto r = run({"run", "--auto"});
  ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card)) << r.err;
  const std::string checkedAt = safety().value("checked_at", "");
  const std::string manifest = state + "/manifest.db";
  const std::string other = dir / "other.db";
  ASSERT_TRUE(testing::runSql(other, "CREATE TABLE t (x);"));
  testing::killWriterMidTransaction(other, testing::fillerTable(), testing::Writer::otherProgram);
  std::filesystem::copy_file(other + "-journal", manifest + "-journal");

  EXPECT_EQ(safety(), json::Value({{"safe", false},
                                   {"checked", false},
                                   {"checked_at", checkedAt},
                                   {"reason", "a file beside the records is not their own"}}));
  std::filesystem::rename(manifest + "-journal", dir / "moved-away");
  EXPECT_EQ(safety()["safe"], true);
}

// A card without a volume UUID (a folder under the volume root) keeps its
// verdict under its name; the verdict holds only for a card of that name
// whose files it judged.
class CardWithoutAUuid : public CardRunBed {
 protected:
  // The "safety" of the mounted card `name` in a fresh status document.
  json::Value safetyOf(const std::string& name) {
    const auto r = run({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json::Value doc = json::parse(r.out);
    if (!doc.is_object()) return "no status document: " + r.out;
    for (const auto& c : doc["mounted"]) {
      if (c["name"] == name) return c["safety"];
    }
    return "not mounted: " + name;
  }
};

TEST_F(CardWithoutAUuid, ItsVerdictIsKeptByNameAndHoldsOnlyForTheFilesItJudged) {
  const std::string drive = dir / "drive";
  fileio::makeDirs(drive);
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}}, {"required_copies", 2}, {"notify", false}});
  trustDrive("d");
  const std::string cardPath = card("CARD", 3);
  card("EOS_DIGITAL", 1);

  const auto r = run({"trust", cardPath});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("(match by name)"));
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + cardPath + " — all 3 files have 2 verified copies"));
  const json::Value judged = safetyOf("CARD");
  EXPECT_EQ(judged["safe"], true) << judged;
  EXPECT_EQ(judged["files"], 3) << judged;
  EXPECT_EQ(safetyOf("EOS_DIGITAL"), json::Value(nullptr)) << "a card of another name was never judged";

  // Another card of the same name, whose files the verdict did not judge.
  std::filesystem::remove_all(cardPath);
  card("CARD", 2, "another ");
  const json::Value other = safetyOf("CARD");
  EXPECT_EQ(other["safe"], false) << other;
  EXPECT_EQ(other["checked"], false) << other;
  EXPECT_EQ(other["new_files"], 2) << other;
  EXPECT_EQ(other["checked_at"], judged["checked_at"]) << other;
}

}  // namespace
}  // namespace qf::e2e
