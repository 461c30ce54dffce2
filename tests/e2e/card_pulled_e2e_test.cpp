// A card taken away while its run imports it, on a real exFAT card on a loop
// device: yanked from its reader (a lazy unmount) or with its reader dead
// (its FUSE process killed). The run holds after its first copy, the card is
// taken, and the run goes on: no word of the run calls the card safe, nothing
// is deleted from it, and its stored verdict is not safe. So it is with a
// photo that comes onto the card meanwhile, and with a second card pulled
// before the run reaches it. Every error the run tells is in the log, and
// the errors it counts are those it told.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/json_text.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/support/loop_volume.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Pull = testing::LoopVolume::Pull;

constexpr int kPhotos = 60;

struct Taken {
  const char* what;
  bool automatic;  // run --auto, as the mount agent starts it; else run CARD
  Pull how;
};

// The run's summary: the last line of `out` that holds " new (".
std::string summaryOf(const std::string& out) {
  const size_t at = out.rfind(" new (");
  if (at == std::string::npos) return "";
  const size_t from = out.rfind('\n', at);
  const size_t start = from == std::string::npos ? 0 : from + 1;
  return out.substr(start, out.find('\n', at) - start);
}

// The lines of `text` that hold `word`.
std::vector<std::string> linesWith(const std::string& text, const std::string& word) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (line.find(word) != std::string::npos) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

class CardChangedMidImport : public CardRunBed {
 protected:
  void SetUp() override {
    const std::string why = volume.mount(dir / "card.img", "CARD", "", card, "64M");
    if (!why.empty()) GTEST_SKIP() << why;
    settings({{"required_copies", 1}, {"delete_from_card_after_import", true}, {"eject_after_import", true}});
    const auto r = run({"trust", "--no-import", card});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (int i = 0; i < kPhotos; ++i)
      photo(card, "DCIM/100CANON/IMG_" + std::to_string(i) + ".JPG", std::to_string(i) + std::string(4000, 'a' + i % 26));
  }

  // Runs the engine with `args`, held after its first copy from the card;
  // then does `act` (empty when done, else why not) and lets the run go on
  // to its end.
  testing::ProcessResult runHeld(const std::vector<std::string>& args, const std::function<std::string()>& act) {
    return runHeldAt("card-import-copied", args, act);
  }

  // The card's "safety" in a fresh status document, the card put back.
  json::Value safetyPutBack(testing::LoopVolume& taken, const std::string& at) {
    EXPECT_EQ(taken.remount(at), "");
    const auto r = run({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json::Value doc = json::parse(r.out);
    if (!doc.is_object()) return "no status document: " + r.out;
    for (const auto& c : doc["mounted"]) {
      if (c["name"] == fileio::lastComponent(at)) return c["safety"];
    }
    return "not mounted: " + r.out;
  }
  json::Value safetyPutBack() { return safetyPutBack(volume, card); }

  // The run's "last_run.json" errors.
  int64_t lastRunErrors() const {
    const json::Value last = json::parse(fileio::readFile(state + "/last_run.json").value_or("null"));
    return last.is_object() ? last.value("errors", int64_t{-1}) : -1;
  }

  const std::string card = root + "/CARD";
  testing::LoopVolume volume{testing::FileSystem::exfat};
};

// A photo that comes onto the card while the run copies was never listed by
// it: the run finds it as it judges the card, also when the card is a
// watched folder too, imported once as that card.
TEST_F(CardChangedMidImport, APhotoThatCameDuringTheRunIsFoundWhenItJudges) {
  struct Case {
    const char* name;
    bool watched;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"a card", false, {"run", "--auto"}},
                        {"a card that is a watched folder, named", true, {"run", card}},
                        {"a card that is a watched folder, found", true, {"run", "--auto"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings({{"required_copies", 1},
              {"delete_from_card_after_import", true},
              {"eject_after_import", true},
              {"folders", c.watched ? json::Value{{{"path", card}}} : json::Value::array()}});
    const auto r = runHeld(c.args, [&] {
      photo(card, "DCIM/100CANON/LATE.JPG", "late");
      return "";
    });
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("ERROR " + card + "/DCIM/100CANON/LATE.JPG: on the card as it is judged, not "
                                 "read by this run"));
    // The card is still there: nobody is asked whether it was removed.
    EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — 1 photo could not be read\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
    EXPECT_EQ(linesWith(r.out, "importing from ").size(), 1u) << r.out;
    EXPECT_THAT(summaryOf(r.out), HasSubstr(std::to_string(kPhotos) + " new ("));
    EXPECT_THAT(summaryOf(r.out), HasSubstr(" · DO NOT FORMAT — 1 photo could not be read"));
    EXPECT_EQ(filesBelow(card + "/DCIM").size(), static_cast<size_t>(kPhotos + 1)) << "nothing deleted";
    // The next case starts from the card as it was, and holds again.
    ASSERT_TRUE(std::filesystem::remove(card + "/DCIM/100CANON/LATE.JPG"));
    std::filesystem::remove_all(state);
    std::filesystem::remove_all(archive);
    ASSERT_EQ(run({"trust", "--no-import", card}).status, 0);
  }
}

class CardPulledMidImport : public CardChangedMidImport, public ::testing::WithParamInterface<Taken> {};

TEST_P(CardPulledMidImport, IsNeverCalledSafeToFormat) {
  const Taken& taken = GetParam();
  const auto r = runHeld(taken.automatic ? std::vector<std::string>{"run", "--auto"}
                                         : std::vector<std::string>{"run", card},
                         [&] { return volume.pull(taken.how); });

  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("ERROR reading " + card + "/DCIM/100CANON/IMG_"));
  EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — "));
  EXPECT_THAT(r.out, HasSubstr("photos could not be read (was the card removed?)"));
  EXPECT_THAT(r.out, Not(HasSubstr("deleted ")));
  EXPECT_THAT(r.out, Not(HasSubstr("ejected ")));
  const std::string summary = summaryOf(r.out);
  EXPECT_THAT(summary, HasSubstr(" errors in "));
  EXPECT_THAT(summary, HasSubstr(" · DO NOT FORMAT — "));
  EXPECT_THAT(summary, HasSubstr("(was the card removed?)"));
  EXPECT_THAT(summary, Not(HasSubstr("Safe to format")));
  const std::string told = recordedOnce("notify.log", "DO NOT FORMAT");
  EXPECT_THAT(told, HasSubstr(" · DO NOT FORMAT — ")) << told;
  EXPECT_THAT(told, Not(HasSubstr("Safe to format"))) << told;

  // Each file the run could not read is an ERROR line, in the log too; the
  // errors counted, in the summary and in "last_run.json" (the window's
  // headline), and the photos the verdict names are those lines.
  const std::string log = fileio::readFile(state + "/quietframe.log").value_or("");
  const std::vector<std::string> errors = linesWith(r.err + r.out, "ERROR ");
  ASSERT_FALSE(errors.empty());
  std::vector<std::string> notLogged;
  for (const std::string& line : errors) {
    if (log.find(line.substr(line.find("ERROR "))) == std::string::npos) notLogged.push_back(line);
  }
  EXPECT_EQ(notLogged, std::vector<std::string>{});
  const std::string n = std::to_string(errors.size());
  EXPECT_THAT(summary, HasSubstr(", " + n + " errors in "));
  EXPECT_THAT(summary, HasSubstr(" · DO NOT FORMAT — " + n + " photos could not be read (was the card removed?)"));
  EXPECT_EQ(lastRunErrors(), static_cast<int64_t>(errors.size()));

  // Put back, the card holds every photo and is not called safe.
  const json::Value safety = safetyPutBack();
  EXPECT_EQ(safety["safe"], false) << safety;
  EXPECT_EQ(filesBelow(card + "/DCIM").size(), static_cast<size_t>(kPhotos));
}

INSTANTIATE_TEST_SUITE_P(Taken, CardPulledMidImport,
                         ::testing::Values(Taken{"PulledFromARun", false, Pull::lazily},
                                           Taken{"PulledFromAnAutomaticRun", true, Pull::lazily},
                                           Taken{"ReaderDiesUnderARun", false, Pull::readerDies},
                                           Taken{"ReaderDiesUnderAnAutomaticRun", true, Pull::readerDies}),
                         [](const ::testing::TestParamInfo<Taken>& info) { return info.param.what; });

// Two approved cards; the run holds on its first copy from CARD, and
// PULLCARD, next in line, is pulled meanwhile.
class SecondCardPulledWhileTheFirstIsRead : public CardChangedMidImport {
 protected:
  void SetUp() override {
    CardChangedMidImport::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string why = second.mount(dir / "pulled.img", "PULLCARD", "", pulled, "64M");
    if (!why.empty()) GTEST_SKIP() << why;
    settings({{"required_copies", 1}});
    const auto r = run({"trust", "--no-import", pulled});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (int i = 0; i < 3; ++i) photo(pulled, "DCIM/100CANON/P_" + std::to_string(i) + ".JPG", "p" + std::to_string(i));
  }

  const std::string pulled = root + "/PULLCARD";
  testing::LoopVolume second{testing::FileSystem::exfat};
};

// The card the run never read is told so in its verdict, the summary and
// the notification, counts as the run's one error, and its stored verdict
// no longer calls it safe, as an earlier run did.
TEST_F(SecondCardPulledWhileTheFirstIsRead, IsToldNotReadInEveryWordAndNeverSafe) {
  auto r = run({"run", "--auto"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + pulled + " — all 3 files"));
  for (int i = 0; i < 5; ++i) photo(card, "DCIM/100CANON/NEW_" + std::to_string(i) + ".JPG", "new" + std::to_string(i));

  r = runHeld({"run", "--auto"}, [&] { return second.pull(Pull::lazily); });

  const std::string notRead = "the card went away before it was read: its photos were not imported";
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(" ERROR " + pulled + ": the card went away before it was read\n"));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + pulled + " — " + notRead + "\n"));
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all "));
  EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT " + pulled)));
  const std::string summary = summaryOf(r.out);
  EXPECT_THAT(summary, HasSubstr("5 new ("));
  EXPECT_THAT(summary, HasSubstr(", 1 errors in "));
  EXPECT_THAT(summary, HasSubstr(" · CARD: Safe to format · PULLCARD: DO NOT FORMAT — " + notRead));
  EXPECT_EQ(lastRunErrors(), 1);
  const std::string told = recordedOnce("notify.log", "PULLCARD: DO NOT FORMAT");
  EXPECT_THAT(told, HasSubstr(" · CARD: Safe to format · PULLCARD: DO NOT FORMAT — " + notRead)) << told;
  EXPECT_THAT(fileio::readFile(state + "/quietframe.log").value_or(""),
              HasSubstr(" ERROR " + pulled + ": the card went away before it was read\n"));

  // Away, and after a later run that reads only the other card, it is still
  // named with its verdict, and told among what needs doing.
  r = run({"run", card});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Its line names the card it calls safe: "this card" could be either.
  EXPECT_THAT(summaryOf(r.out), HasSubstr(" · CARD: Safe to format"));
  EXPECT_THAT(summaryOf(r.out), Not(HasSubstr("this card")));
  const auto status = run({"status"});
  const json::Value doc = json::parse(status.out);
  ASSERT_TRUE(doc.is_object()) << status.out << status.err;
  ASSERT_EQ(doc["away_cards"].size(), 1u) << doc["away_cards"];
  EXPECT_EQ(doc["away_cards"][0]["name"], "PULLCARD");
  EXPECT_EQ(doc["away_cards"][0]["safety"]["not_read"], true);
  const std::string attention = doc["attention"].dump();
  EXPECT_THAT(attention, HasSubstr("\"card_not_safe\""));
  EXPECT_THAT(attention, HasSubstr("Card 'PULLCARD' is not safe to format: it went away before it was read: its "
                                   "photos were not imported"));

  // Put back, its photos untouched, it is not called safe: the last run
  // read none of them.
  const json::Value safety = safetyPutBack(second, pulled);
  EXPECT_EQ(safety["safe"], false) << safety;
  EXPECT_EQ(safety["not_read"], true) << safety;
  EXPECT_EQ(safety["card_gone"], true) << safety;
  EXPECT_EQ(filesBelow(pulled + "/DCIM").size(), 3u);
}

}  // namespace
}  // namespace qf::e2e
