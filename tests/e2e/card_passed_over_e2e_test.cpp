// Photos in the folders a card run never reads (LOST.DIR, MISC, hidden
// folders) go with a format: the card's verdict, the summary and the status
// name them, on an exFAT card as exfat-fuse mounts one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/card_run_bed.h"
#include "tests/support/loop_volume.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the engine on cards that keep some photos in folders it passes over, then checks what it
// prints, stores and notifies about them. One test takes a real exFAT volume on a loop device
// through an import with deletion; the other uses a plain folder as the card and sends it through
// other commands that clear a card. Both build the expected sentence once, as `left`, and look for
// it wherever the engine should repeat it, so a change of wording belongs in that string.
class CardPassedOver : public CardRunBed {};

TEST_F(CardPassedOver, EveryVerdictNamesThePhotosInFoldersNeverReadAndAFormatTakesThem) {
  const std::string card = root + "/CARD";
  testing::LoopVolume volume{testing::FileSystem::exfat};
  // An empty answer means the volume is mounted; any other text is the reason it can't be, and
  // skips the test.
  const std::string why = volume.mount(dir / "card.img", "CARD", "", card, "32M");
  if (!why.empty()) GTEST_SKIP() << why;
  // One required copy lets the archive alone protect a photo, as no backup drive is configured
  // here. The card can then be cleared and its photos deleted.
  settings({{"required_copies", 1}, {"delete_from_card_after_import", true}, {"notify", true}});
  for (int i = 0; i < 3; ++i) photo(card, "DCIM/100TEST/IMG_" + std::to_string(i) + ".JPG", "dcim" + std::to_string(i));
  photo(card, "LOST.DIR/FILE0001.JPG", "lost");
  photo(card, "MISC/PRINT.JPG", "misc");
  photo(card, "DCIM/.hidden/SECRET.JPG", "hidden");
  photo(card, ".Trash-1000/files/OLD.JPG", "trash");

  auto r = run({"run", card});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The four counts of 1 add up to the 4 photos; the 3 ordinary ones in DCIM/100TEST stay out of
  // the sentence.
  const std::string left =
      "4 photos in folders that are never read are left on the card: .Trash-1000 (1, the system's trash of "
      "deleted files), LOST.DIR (1), MISC (1), DCIM/.hidden (1) — they go with a format";
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 3 files have 1 verified copy"));
  EXPECT_THAT(r.out, HasSubstr(" · " + left + "\n"));
  EXPECT_THAT(summaryLineOf(r.out), HasSubstr(" · Safe to format this card · " + left));
  EXPECT_THAT(recordedOnce("notify.log", "never read"), HasSubstr(left));
  EXPECT_THAT(r.out, HasSubstr("deleted 3 protected file(s) from " + card));
  for (const char* kept : {"LOST.DIR/FILE0001.JPG", "MISC/PRINT.JPG", "DCIM/.hidden/SECRET.JPG"})
    EXPECT_TRUE(fileio::exists(card + "/" + kept)) << kept;
  const json::Value safety = mountedSafety("CARD");
  ASSERT_TRUE(safety.is_object()) << safety;
  ASSERT_TRUE(safety.contains("passed_over")) << safety;
  EXPECT_EQ(safety["passed_over"].size(), 4u) << safety;
  // The stored list keeps the order of the sentence: the trash folder comes at index 0, so
  // LOST.DIR is at 1.
  EXPECT_EQ(safety["passed_over"][1], json::Value({{"folder", "LOST.DIR"}, {"files", 1}, {"trash", false}}));

  // Once those folders hold no photo, the verdict says nothing more.
  for (const char* folder : {"LOST.DIR", "MISC", "DCIM/.hidden", ".Trash-1000"})
    std::filesystem::remove_all(card + "/" + folder);
  // The first run deleted its three photos from the card, so this is the only one left and the
  // next verdict must count 1, not 4.
  photo(card, "DCIM/100TEST/IMG_9.JPG", "dcim9");
  r = run({"run", card});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 1 files have 1 verified copy"));
  EXPECT_THAT(r.out, Not(HasSubstr("never read")));
  EXPECT_FALSE(mountedSafety("CARD").contains("passed_over"));
}

// The other roads that clear a card say the same of what they leave.
TEST_F(CardPassedOver, TheClearsAndTheCameraRoadNameThemToo) {
  struct Road {
    std::string name;
    json::Value settings;
    std::vector<std::vector<std::string>> commands;  // the last one clears
  };
  const std::vector<Road> roads = {
      {"clear-card", json::Value::object(), {{"run", "CARD"}, {"clear-card", "CARD"}}},
      {"clear-card --plan", json::Value::object(), {{"run", "CARD"}, {"clear-card", "CARD", "--plan"}}},
      {"the camera run with delete",
       {{"delete_from_camera_after_import", true}, {"auto_camera_import", "all"}},
       {{"camera", "--auto", "--fake-source", "CARD"}}},
  };
  const std::string left =
      "1 photo in a folder that is never read is left on the card: LOST.DIR (1) — it goes with a format";
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    // Each road starts with no records, archive or card, so photos known from the road before
    // can't change its counts.
    for (const std::string& folder : {state, archive, root}) std::filesystem::remove_all(folder);
    const std::string cardPath = card("CARD", 2);
    photo(cardPath, "LOST.DIR/FILE0001.JPG", "lost");
    json::Value s = road.settings;
    s["notify"] = false;
    s["required_copies"] = 1;
    settings(s);
    testing::ProcessResult r;
    // The arguments are copied, not referenced, because the CARD placeholder is replaced by the
    // real path while `roads` is const.
    for (std::vector<std::string> args : road.commands) {
      for (std::string& a : args)
        if (a == "CARD") a = cardPath;
      r = run(args);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    EXPECT_THAT(r.out, HasSubstr("left on " + cardPath + ": " + left));
    // And the closing line, which the window and the notification show.
    const std::string closing = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    // The search for the last line starts two characters from the end to step over the final
    // newline.
    EXPECT_THAT(closing, HasSubstr(left));
    EXPECT_TRUE(fileio::exists(cardPath + "/LOST.DIR/FILE0001.JPG"));
  }
}

}  // namespace
}  // namespace qf::e2e
