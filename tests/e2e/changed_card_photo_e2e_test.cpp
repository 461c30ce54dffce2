// A card photo changed beyond its quick key's reach (in the middle of a large
// file, its time kept) is never deleted as the imported one: every road that
// deletes from a card reads it whole first. And `status` holds a card's
// verdict only for the files it judged, by name, size and time, on a real
// exFAT card on a loop device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/json_text.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/support/loop_volume.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int64_t kMiB = 1 << 20;

class ChangedCardPhoto : public CardRunBed {
 protected:
  void SetUp() override {
    const std::string why = volume.mount(dir / "card.img", "CARD", "", card, "64M");
    if (!why.empty()) GTEST_SKIP() << why;
  }

  // Settings with the drive, two copies asked, and `more`.
  void withDrive(json::Value more = json::Value::object()) {
    more["mirrors"] = {{{"id", "d"}, {"path", drive}}};
    more["required_copies"] = 2;
    more["notify"] = false;
    settings(more);
  }

  // A fresh state, archive and drive, and the card holding BIG.JPG (6 MiB)
  // and SMALL.JPG, imported and judged safe.
  void importedCard() {
    for (const std::string& folder : {state, archive, drive}) std::filesystem::remove_all(folder);
    std::filesystem::remove_all(card + "/DCIM");
    fileio::makeDirs(drive);
    withDrive();
    trustDrive("d");
    photo(card, "DCIM/100CANON/BIG.JPG", std::string(6 * kMiB, 'b'));
    photo(card, "DCIM/100CANON/SMALL.JPG", "small");
    const auto r = run({"run", card});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 2 files have 2 verified copies"));
  }

  // Writes `text` into BIG.JPG at `at`, then sets its time to its old time
  // plus `shift` seconds.
  void rewriteBig(off_t at, const std::string& text, time_t shift) {
    struct stat before {};
    ASSERT_EQ(::stat(big.c_str(), &before), 0);
    const int fd = ::open(big.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, text.data(), text.size(), at), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(::fsync(fd), 0);
    ::close(fd);
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    times[1].tv_sec += shift;
    ASSERT_EQ(::utimensat(AT_FDCWD, big.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(big.c_str(), &after), 0);
    ASSERT_EQ(after.st_mtim.tv_sec, times[1].tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, times[1].tv_nsec);
  }

  // Past the first 4 MiB its quick key reads, before its last 64 KiB.
  void changeBigKeepingItsTime() { rewriteBig(5 * kMiB, "changed", 0); }

  // The card's "safety" in a fresh status document.
  json::Value safety() {
    const auto r = run({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json::Value doc = json::parse(r.out);
    if (!doc.is_object()) return "no status document: " + r.out;
    for (const auto& c : doc["mounted"]) {
      if (c["name"] == "CARD") return c["safety"];
    }
    return "not mounted";
  }

  const std::string card = root + "/CARD";
  const std::string big = card + "/DCIM/100CANON/BIG.JPG";
  const std::string small = card + "/DCIM/100CANON/SMALL.JPG";
  const std::string drive = dir / "drive";
  testing::LoopVolume volume{testing::FileSystem::exfat};
};

TEST_F(ChangedCardPhoto, EveryRoadThatDeletesFromTheCardKeepsItAndNamesIt) {
  struct Road {
    std::string name;
    json::Value settings;                        // besides the drive
    std::vector<std::vector<std::string>> commands;
    size_t changedBefore;                        // the command the photo is changed before
    std::string named;                           // what some command says of it
  };
  const std::string differ = "its bytes differ from the imported file with its quick key";
  const std::vector<Road> roads = {
      {"the run with delete on", {{"delete_from_card_after_import", true}}, {{"run", card}}, 0,
       "  BIG.JPG: read again from the card, its bytes differ from its copies'"},
      {"verify & clear", json::Value::object(), {{"clear-card", card}}, 0, "kept BIG.JPG: " + differ},
      {"a plan, then the change, then its execution", json::Value::object(),
       {{"clear-card", card, "--plan"}, {"execute-clear"}}, 1, "kept BIG.JPG: " + differ},
      {"the change, then a plan and its execution", json::Value::object(),
       {{"clear-card", card, "--plan"}, {"execute-clear"}}, 0, "kept BIG.JPG: " + differ},
      {"a folder camera's verify & clear", json::Value::object(),
       {{"camera", "--verify-clear", "--fake-source", card}}, 0, "kept BIG.JPG: " + differ},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    ASSERT_NO_FATAL_FAILURE(importedCard());
    withDrive(road.settings);
    std::string said;
    for (size_t i = 0; i < road.commands.size(); ++i) {
      if (i == road.changedBefore) {
        ASSERT_NO_FATAL_FAILURE(changeBigKeepingItsTime());
      }
      const auto r = run(road.commands[i]);
      said += r.out;
    }
    EXPECT_THAT(said, HasSubstr(road.named));
    EXPECT_THAT(said, Not(HasSubstr("SAFE TO FORMAT")));
    const std::string kept = fileio::readFile(big).value_or("");
    EXPECT_EQ(kept.find("changed"), static_cast<size_t>(5 * kMiB)) << "BIG.JPG is not kept as changed";
    EXPECT_FALSE(fileio::exists(small)) << "the photo proven whole goes:\n" << said;
  }
}

TEST_F(ChangedCardPhoto, TheRunWithDeleteOnSaysTheCardIsNotSafe) {
  ASSERT_NO_FATAL_FAILURE(importedCard());
  withDrive({{"delete_from_card_after_import", true}});
  ASSERT_NO_FATAL_FAILURE(changeBigKeepingItsTime());
  const auto r = run({"run", card});
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — 1 of 2 files not yet protected"));
  EXPECT_THAT(r.out, HasSubstr("deleted 1 protected file(s) from " + card));
  EXPECT_THAT(r.out, Not(HasSubstr("Safe to format")));
  EXPECT_EQ(safety()["safe"], false);
}

TEST_F(ChangedCardPhoto, StatusHoldsAVerdictOnlyForFilesOfTheTimesItJudged) {
  ASSERT_NO_FATAL_FAILURE(importedCard());
  const json::Value judged = safety();
  ASSERT_EQ(judged["safe"], true) << judged;

  // Mounted in another zone or season: a card of local times reads each
  // time an hour later. Still the files it judged.
  for (const std::string& path : {big, small})
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::hours(1));
  EXPECT_EQ(safety()["safe"], true) << safety();

  // Other bytes of the same size under the same name, written later.
  rewriteBig(100, "another photo", 7 * 60 + 3);
  const json::Value other = safety();
  EXPECT_EQ(other["safe"], false) << other;
  EXPECT_EQ(other["checked"], false) << other;
  EXPECT_EQ(other["new_files"], 1) << other;
}

}  // namespace
}  // namespace qf::e2e
