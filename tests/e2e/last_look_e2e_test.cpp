// The card run with delete on reads every file again before its verdict,
// which takes a while; the look at the card and the drives that its verdict
// rests on is taken after that read: a photo that came on the card during
// it, or a backup drive pulled during it, keeps the card from being called
// safe, and nothing leaves it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/core/test_points.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/support/loop_volume.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class LastLook : public CardRunBed {};

TEST_F(LastLook, APhotoWrittenDuringTheSecondReadIsFoundBeforeTheVerdict) {
  const std::string cardPath = card("CARD", 2);
  settings({{"required_copies", 1}, {"delete_from_card_after_import", true}, {"notify", false}});
  const std::string late = cardPath + "/DCIM/100/LATE.JPG";
  const auto r = runHeldAt(std::string(TestPoints::cardReadAgain), {"run", cardPath}, [&] {
    photo(cardPath, "DCIM/100/LATE.JPG", "late");
    return std::string();
  });
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("ERROR " + late + ": on the card as it is judged, not read by this run"));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + cardPath + " — 1 photo could not be read"));
  EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
  EXPECT_THAT(summaryLineOf(r.out), Not(HasSubstr("Safe to format")));
  EXPECT_TRUE(fileio::exists(cardPath + "/DCIM/100/IMG_0.JPG")) << "nothing leaves the card\n" << r.out;
  EXPECT_NE(mountedSafety("CARD")["safe"], true);
}

TEST_F(LastLook, ADrivePulledDuringTheSecondReadCountsInNoVerdict) {
  testing::LoopVolume driveVolume;
  const std::string drive = dir / "drive";
  const std::string why = driveVolume.mount(dir / "drive.img", "DRIVE", "0b3c5d2e-1111-4a4a-9b9b-222233334444", drive);
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string cardPath = card("CARD", 2);
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}},
            {"required_copies", 2},
            {"delete_from_card_after_import", true},
            {"notify", false}});
  trustDrive("d");
  const auto r = runHeldAt(std::string(TestPoints::cardReadAgain), {"run", cardPath}, [&] {
    driveVolume.unmount();
    return std::string();
  });
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + cardPath));
  EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
  EXPECT_TRUE(fileio::exists(cardPath + "/DCIM/100/IMG_0.JPG")) << r.out;
  EXPECT_NE(mountedSafety("CARD")["safe"], true);
}

}  // namespace
}  // namespace qf::e2e
