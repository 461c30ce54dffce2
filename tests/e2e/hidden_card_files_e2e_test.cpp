// A card's files whose names begin with ".": a photo so named is a photo,
// listed, imported, counted by the verdict and deleted with the others once
// it is protected; another system's companion file ("._NAME", known by its
// AppleDouble header) is no photo: it is named as left on the card, and
// neither it nor the records keep the card from being called safe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/json_text.h"
#include "tests/e2e/card_run_bed.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class HiddenCardFiles : public CardRunBed {};

TEST_F(HiddenCardFiles, AHiddenPhotoIsImportedAndACompanionFileIsNamedAndLeft) {
  const std::string cardPath = card("CARD", 0);
  photo(cardPath, "DCIM/100CANON/IMG_0001.JPG", "a photo");
  photo(cardPath, "DCIM/100CANON/.hidden_photo.JPG", "a hidden photo");
  // What macOS writes beside a file on a card it cannot give extended
  // attributes to: the AppleDouble header, then its entries.
  const std::string companion = cardPath + "/DCIM/100CANON/._IMG_0001.JPG";
  ASSERT_TRUE(fileio::replaceFile(companion, std::string("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        \x00\x02", 28) +
                                                 std::string(4000, 'm'))
                  .ok());
  settings({{"required_copies", 1}, {"delete_from_card_after_import", true}, {"notify", false}});

  // The card picker lists the hidden photo, not the companion file.
  auto r = run({"card-list", cardPath});
  ASSERT_EQ(r.status, 0) << r.err;
  const json::Value listing = json::parse(r.out);
  std::vector<std::string> listed;
  for (const auto& item : listing["items"]) listed.push_back(item["path"]);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"DCIM/100CANON/.hidden_photo.JPG", "DCIM/100CANON/IMG_0001.JPG"}));

  r = run({"run", cardPath});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("2 new ("));
  EXPECT_THAT(r.out, HasSubstr("left " + companion +
                               " on the card: another system's companion file (AppleDouble), not a photo\n"));
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + cardPath + " — all 2 files have 1 verified copy"));
  EXPECT_THAT(r.out, HasSubstr("deleted 2 protected file(s) from " + cardPath));
  EXPECT_THAT(everythingBelow(archive), HasSubstr("/.hidden_photo.JPG\n"));
  EXPECT_THAT(everythingBelow(archive), Not(HasSubstr("._IMG_0001.JPG")));
  EXPECT_EQ(everythingBelow(cardPath + "/DCIM/100CANON"), companion + "\n");

  // The status document judges the card as the run did.
  r = run({"status"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json::Value mounted = json::parse(r.out)["mounted"];
  ASSERT_EQ(mounted.size(), 1u) << r.out;
  EXPECT_EQ(mounted[0]["safety"]["safe"], true) << mounted[0];
}

}  // namespace
}  // namespace qf::e2e
