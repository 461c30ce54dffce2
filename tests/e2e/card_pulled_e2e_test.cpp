// A card taken away while its run imports it, on a real exFAT card on a loop
// device: yanked from its reader (a lazy unmount) or with its reader dead
// (its FUSE process killed). The run holds after its first copy, the card is
// taken, and the run goes on: no word of the run calls the card safe, nothing
// is deleted from it, and its stored verdict is not safe. So it is with a
// photo that comes onto the card meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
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
  json::Value safetyPutBack() {
    EXPECT_EQ(volume.remount(card), "");
    const auto r = run({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json::Value doc = json::parse(r.out);
    if (!doc.is_object()) return "no status document: " + r.out;
    for (const auto& c : doc["mounted"]) {
      if (c["name"] == "CARD") return c["safety"];
    }
    return "not mounted: " + r.out;
  }

  const std::string card = root + "/CARD";
  testing::LoopVolume volume{testing::FileSystem::exfat};
};

// A photo that comes onto the card while the run copies was never listed by
// it: the run finds it as it judges the card.
TEST_F(CardChangedMidImport, APhotoThatCameDuringTheRunIsFoundWhenItJudges) {
  const auto r = runHeld({"run", "--auto"}, [&] {
    photo(card, "DCIM/100CANON/LATE.JPG", "late");
    return "";
  });
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("ERROR " + card + "/DCIM/100CANON/LATE.JPG: on the card as it is judged, not read "
                               "by this run"));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — 1 photo could not be read (was the card removed?)"));
  EXPECT_THAT(summaryOf(r.out), HasSubstr(std::to_string(kPhotos) + " new ("));
  EXPECT_THAT(summaryOf(r.out), HasSubstr(" · DO NOT FORMAT — 1 photo could not be read"));
  EXPECT_EQ(filesBelow(card + "/DCIM").size(), static_cast<size_t>(kPhotos + 1)) << "nothing deleted";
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

}  // namespace
}  // namespace qf::e2e
