// What a run learns of a card holds for every later run: a photo a read
// found differing from its copies stays not imported, and the card not safe,
// on every road (the card run with delete off, the camera run, the clears,
// status) until its true bytes are its copies; a clear that keeps a file
// names it, ends with an error and leaves the card not safe; and every
// unlink looks at the file once more.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/json_text.h"
#include "engine/core/test_points.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/e2e/distinct_photos.h"
#include "tests/support/fault_reader.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

const std::vector<Photo> kPhotos = {{"IMG_0.JPG", 3 * kKiB}, {"IMG_1.JPG", 3 * kKiB}, {"BIG.JPG", 6 * kMiB}};
constexpr int64_t kWrongAt = 5 * kMiB + 4321;  // past the bytes the quick key reads

class DifferingSource : public CardRunBed {
 protected:
  // A fresh state and archive, and a card of kPhotos behind a new fault
  // reader whose first read of BIG.JPG's byte kWrongAt gives one bit wrong.
  // Empty when mounted, else why not.
  std::string freshCard() {
    reader_.reset();
    for (const std::string& folder : {state, archive, files}) std::filesystem::remove_all(folder);
    for (const Photo& p : kPhotos) {
      const std::string path = dir.write("cardfiles/DCIM/100/" + p.name, bytesOf(p));
      struct timespec times[2] = {{0, UTIME_OMIT}, {1714557600, 0}};  // 2024-05-01, long written
      EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    reader_ = std::make_unique<testing::FaultReader>();
    reader_->setFaults(json::compact(
        {{"flips", {{{"path", "/DCIM/100/BIG.JPG"}, {"offset", kWrongAt}, {"bit", 0}, {"read", 1}}}}}));
    return reader_->mount(files, card);
  }

  // Runs `args` ("CARD" stands for the card) and gives what it said.
  testing::ProcessResult runOn(std::vector<std::string> args) {
    for (std::string& a : args) {
      if (a == "CARD") a = card;
    }
    auto r = run(args);
    r.out += r.err;
    return r;
  }

  std::string copyInArchive() const {
    return fileio::readFile(archive + "/2024/2024-05-01/BIG.JPG").value_or("(none)");
  }
  bool bigOnCard() const { return fileio::readFile(files + "/DCIM/100/BIG.JPG") == bytesOf(kPhotos[2]); }

  std::unique_ptr<testing::FaultReader> reader_;
  const std::string card = root + "/CARD";
  const std::string files = dir / "cardfiles";
};

// The delete-on run finds the wrong read and keeps the photo. Every later
// road holds it not imported and the card not safe: the card run and the
// camera run with the photo read whole again, status. A run that reads the
// card itself and gets the true bytes a second time makes them its copies,
// and the card is safe.
TEST_F(DifferingSource, APhotoFoundDifferingStaysUnsafeUntilItsTrueBytesAreCopied) {
  const std::string why = freshCard();
  if (!why.empty()) GTEST_SKIP() << why;
  settings({{"required_copies", 1}, {"delete_from_card_after_import", true}, {"notify", false}});
  auto r = runOn({"run", "CARD"});
  ASSERT_EQ(reader_->pathsOf("flip").size(), 1u) << r.out;
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("BIG.JPG: read again from the card, its bytes differ from its copies'"));
  ASSERT_NE(copyInArchive(), bytesOf(kPhotos[2]));
  EXPECT_EQ(mountedSafety("CARD")["safe"], false);

  // The camera road: the photo is not taken as imported, and nothing says
  // the card is safe.
  settings({{"required_copies", 1}, {"notify", false}});
  r = runOn({"camera", "--fake-source", "CARD"});
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("0 new, 3 already imported"))) << r.out;
  EXPECT_THAT(r.out, HasSubstr("not importing"));
  EXPECT_EQ(mountedSafety("CARD")["safe"], false);
  EXPECT_TRUE(bigOnCard());

  // The card run with delete off reads it from the card again, gets the
  // bytes of the read that found it differing, and copies them.
  r = runOn({"run", "CARD"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("was read twice from its device with the same bytes, other than its copies'"));
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card));
  EXPECT_EQ(copyInArchive(), bytesOf(kPhotos[2]));
  EXPECT_TRUE(fileio::exists(archive + "/2024/2024-05-01/BIG.JPG.damaged")) << "the wrong copy is set aside";
  EXPECT_EQ(mountedSafety("CARD")["safe"], true);
  r = runOn({"audit", "--full"});
  EXPECT_EQ(r.status, 0) << r.out;
}

// One wrong read on an import with delete off, then a clear: the photo is
// read again, found differing, kept and named (in the plan too); the clear
// ends with an error and status no longer calls the card safe.
TEST_F(DifferingSource, AClearThatKeepsAFileNamesItAndLeavesTheCardUnsafe) {
  struct Road {
    std::string name;
    std::vector<std::vector<std::string>> commands;
  };
  const std::vector<Road> roads = {
      {"clear-card", {{"clear-card", "CARD"}}},
      {"clear-card --plan, then execute-clear", {{"clear-card", "CARD", "--plan"}, {"execute-clear"}}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const std::string why = freshCard();
    if (!why.empty()) GTEST_SKIP() << why;
    settings({{"required_copies", 1}, {"notify", false}});
    auto r = runOn({"run", "CARD"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT")) << "with delete off the verdict rests on the one read";
    std::string said;
    for (const auto& args : road.commands) {
      r = runOn(args);
      said += r.out;
      if (args.back() == "--plan") {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_THAT(r.out, HasSubstr("kept for the reasons named above: BIG.JPG"));
        EXPECT_THAT(fileio::readFile(state + "/clear_plan.json").value_or(""), HasSubstr(R"("kept_files":[{"name":"BIG.JPG")"));
      }
    }
    EXPECT_EQ(r.status, 1) << said;
    EXPECT_THAT(said, HasSubstr("kept BIG.JPG: its bytes differ from the imported file with its quick key"));
    EXPECT_TRUE(bigOnCard()) << said;
    EXPECT_FALSE(fileio::exists(files + "/DCIM/100/IMG_0.JPG")) << said;
    EXPECT_EQ(mountedSafety("CARD")["safe"], false) << said;
  }
}

// A file changed on the card after its second read and before its unlink,
// its size and time kept: every road that deletes looks at it once more,
// keeps it, names it and ends with an error.
TEST_F(DifferingSource, EveryUnlinkLooksAtTheFileOnceMore) {
  struct Road {
    std::string name;
    json::Value settings;
    std::vector<std::vector<std::string>> commands;  // the last one deletes
  };
  const std::vector<Road> roads = {
      {"clear-card", json::Value::object(), {{"clear-card", "CARD"}}},
      {"clear-card --plan, then execute-clear",
       json::Value::object(),
       {{"camera", "--fake-source", "CARD"}, {"clear-card", "CARD", "--plan"}, {"execute-clear"}}},
      {"the camera run with delete",
       {{"delete_from_camera_after_import", true}, {"auto_camera_import", "all"}},
       {{"camera", "--auto", "--fake-source", "CARD"}}},
      {"camera --verify-clear", json::Value::object(), {{"camera", "--verify-clear", "--fake-source", "CARD"}}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    for (const std::string& folder : {state, archive, root}) std::filesystem::remove_all(folder);
    const std::string cardPath = CardRunBed::card("CARD", 3);
    const std::string changed = cardPath + "/DCIM/100/IMG_1.JPG";
    json::Value s = road.settings;
    s["notify"] = false;
    settings(s);
    for (size_t i = 0; i + 1 < road.commands.size(); ++i) {
      std::vector<std::string> args = road.commands[i];
      for (std::string& a : args) {
        if (a == "CARD") a = cardPath;
      }
      ASSERT_EQ(run(args).status, 0);
    }
    std::vector<std::string> last = road.commands.back();
    for (std::string& a : last) {
      if (a == "CARD") a = cardPath;
    }
    const std::string before = fileio::readFile(changed).value_or("");
    const auto r = runHeldAt(std::string(TestPoints::sourceDelete), last, [&]() -> std::string {
      struct stat st {};
      if (::stat(changed.c_str(), &st) != 0) return "no " + changed;
      const fileio::UniqueFd fd(::open(changed.c_str(), O_WRONLY | O_CLOEXEC));
      if (fd.get() < 0 || ::pwrite(fd.get(), "CHANGED", 7, 1000) != 7) return "could not change " + changed;
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      return ::futimens(fd.get(), times) == 0 ? "" : "could not keep the time of " + changed;
    });
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("kept IMG_1.JPG: it is no longer the file judged (its quick key changed)"));
    EXPECT_TRUE(fileio::exists(changed)) << r.out;
    EXPECT_NE(fileio::readFile(changed).value_or(""), before);
    EXPECT_FALSE(fileio::exists(cardPath + "/DCIM/100/IMG_0.JPG")) << r.out;
    EXPECT_EQ(mountedSafety("CARD")["kept_by_clear"], 1) << "status tells the card's last clear kept it";
  }
}

}  // namespace
}  // namespace qf::e2e
