/*
 * Drives CardChoice as a plain value, with no widgets or engine: a test builds a listing, passes
 * it to apply (or calls fail), makes clicks and compares the chosen names, the anchor and the
 * texts. The helpers derive totals and counts from the files, so a listing agrees with itself
 * unless a test alters it afterwards. Clicks pass fresh copies of the files instead of the stored
 * ones, which works because the selection is a set of paths. The fixture fixes the locale because
 * the expected texts contain grouped digits.
 */
#include "app/pages/devices/devices_card_choice.h"

#include <QLocale>

#include <gtest/gtest.h>

#include "app/core/formatters.h"

namespace qf::app {
namespace {

// The path is built from the name, so names must be unique within one listing. An unreadable file
// gets no key, as in a real listing, and thumbnails are absent until a test adds them.
CardFile file(const QString& name, const QString& status, const QString& day = "2026-03-01", qint64 size = 1000) {
  return {"/card/DCIM/" + name, name, size, status == "unreadable" ? std::nullopt : std::optional<QString>("k" + name),
          day, status, std::nullopt};
}

// Each known status starts at zero, so the counts also hold statuses that no file has; the summary
// is expected to leave those out.
CardListing listing(const QList<CardFile>& items) {
  CardListing l;
  l.total = items.size();
  for (const QString& s : cardStatusOrder()) l.counts[s] = 0;
  for (const CardFile& f : items) ++l.counts[f.status];
  l.items = items;
  return l;
}

QStringList names(const QList<CardFile>& files) {
  QStringList out;
  for (const CardFile& f : files) out << f.name;
  return out;
}

class CardChoiceTest : public ::testing::Test {
 protected:
  // The default locale holds for the whole process; US English gives the comma in "1,200" whatever
  // the machine's settings.
  CardChoiceTest() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
  // Ten tiles: new files among protected, deleted, removed and unreadable.
  QList<CardFile> ten() {
    // Positions run one below the names. Positions 0, 2, 4, 6 and 9 are new, 1 and 5 are
    // recoverable, and 3, 7 and 8 cannot be chosen. The days hold five, four and one file.
    return {file("01", "new"),       file("02", "deleted"), file("03", "new"),
            file("04", "protected"), file("05", "new"),     file("06", "removed", "2026-03-02"),
            file("07", "new", "2026-03-02"), file("08", "imported", "2026-03-02"),
            file("09", "unreadable", "2026-03-02"), file("10", "new", "2026-03-03")};
  }
  CardChoice choice;
};

TEST_F(CardChoiceTest, FirstListingChoosesExactlyTheNewFiles) {
  // Only A and D are new: 1,500,000 + 500,000 gives the 2,000,000 bytes expected in the footer.
  choice.apply(listing({file("A", "new", "d", 1500000), file("B", "protected"), file("C", "deleted"),
                        file("D", "new", "d", 500000)}),
               true);
  EXPECT_EQ(names(choice.chosen()), QStringList({"A", "D"}));
  EXPECT_EQ(choice.footerFirst(), "2 selected · " + humanBytes(2000000));
  EXPECT_EQ(choice.footerSecond(), "Photos you leave out stay on the card, untouched.");
  EXPECT_EQ(choice.summary(), "4 on the card · 2 new · 1 already protected · 1 in Recently Deleted");
  EXPECT_EQ(choice.importLabel(), "Import 2 Selected");
}

TEST_F(CardChoiceTest, SecondPassKeepsTheChoiceAndAnchor) {
  choice.apply(listing(ten()), true);
  choice.click(ten()[0], false);  // deselect 01, anchor 0
  // Same files in the same order, now with thumbnails. With firstPass false, 01 must stay unchosen
  // instead of being chosen again as new.
  CardListing withThumbs = listing(ten());
  for (CardFile& f : withThumbs.items) f.thumb = "/thumbs/" + f.name;
  choice.apply(withThumbs, false);
  EXPECT_FALSE(choice.selected().contains(ten()[0].path));
  EXPECT_EQ(choice.anchor(), 0);
  EXPECT_EQ(choice.items()[2].thumb, "/thumbs/03");
}

TEST_F(CardChoiceTest, FooterSentencesFollowWhatIsLeftOutAndBroughtBack) {
  // Five new files and one deleted one. Unchoosing two new files leaves two out; choosing the
  // deleted one adds its sentence in front and leaves that count alone.
  const QList<CardFile> five = {file("1", "new"), file("2", "new"), file("3", "new"), file("4", "new"),
                                file("5", "new"), file("6", "deleted")};
  choice.apply(listing(five), true);
  choice.click(five[0], false);
  choice.click(five[1], false);
  EXPECT_EQ(choice.footerSecond(),
            "2 new photos stay on the card. The card won't be called safe to format while any are left out.");
  choice.click(five[5], false);
  EXPECT_EQ(choice.footerSecond(),
            "1 photo you deleted will be brought back. 2 new photos stay on the card. The card won't be called "
            "safe to format while any are left out.");
}

TEST_F(CardChoiceTest, ClicksOnFilesThatCannotBeChosenChangeNothing) {
  choice.apply(listing(ten()), true);
  const auto before = choice.selected();
  for (int i : {3, 7, 8}) choice.click(ten()[i], false);  // protected, imported, unreadable
  EXPECT_EQ(choice.selected(), before);
  EXPECT_FALSE(choice.anchor());
}

TEST_F(CardChoiceTest, ShiftClickAddsOnlyTheNewFilesOfTheRange) {
  choice.apply(listing(ten()), true);
  choice.selectNone();
  choice.click(ten()[0], false);  // anchor on the first tile, chosen
  choice.click(ten()[0], false);  // and unchosen again; the anchor stays
  // The range 0 to 9 includes the anchor's own file, so 01 is chosen again, while the recoverable
  // 02 and 06 inside it are passed over.
  choice.click(ten()[9], true);
  EXPECT_EQ(names(choice.chosen()), QStringList({"01", "03", "05", "07", "10"}));
  EXPECT_EQ(choice.anchor(), 0);
}

TEST_F(CardChoiceTest, ShiftClickWithoutAUsableAnchorTogglesOneFile) {
  choice.apply(listing(ten()), true);
  choice.selectNone();
  choice.click(ten()[4], true);  // no anchor yet
  EXPECT_EQ(names(choice.chosen()), QStringList({"05"}));
  EXPECT_EQ(choice.anchor(), 4);
  choice.click(ten()[9], false);  // anchor 9 in the full list
  choice.setOnlyNew(true);        // five shown: the anchor is past the end
  // With only new files shown, valid positions are 0 to 4, so anchor 9 is unusable and the click
  // acts as a plain one. File 03 is second among the new files, hence anchor 1.
  choice.click(ten()[2], true);
  EXPECT_EQ(names(choice.chosen()), QStringList({"03", "05", "10"}));
  EXPECT_EQ(choice.anchor(), 1) << "the position in the shown list";
}

TEST_F(CardChoiceTest, NewOnlyHidesButKeepsChosenFiles) {
  choice.apply(listing(ten()), true);
  choice.click(ten()[1], false);  // a deleted file
  choice.setOnlyNew(true);
  EXPECT_EQ(names(choice.shown()), QStringList({"01", "03", "05", "07", "10"}));
  EXPECT_TRUE(names(choice.chosen()).contains("02"));
  // Five new files plus the hidden 02: the footer counts chosen files that the filter hides.
  EXPECT_EQ(choice.footerFirst().left(10), "6 selected");
}

TEST_F(CardChoiceTest, SelectAllNewDropsChosenRecoverableFiles) {
  choice.apply(listing(ten()), true);
  choice.click(ten()[5], false);  // removed
  choice.selectAllNew();
  EXPECT_EQ(names(choice.chosen()), QStringList({"01", "03", "05", "07", "10"}));
  choice.selectNone();
  EXPECT_TRUE(choice.chosen().isEmpty());
  EXPECT_EQ(choice.footerFirst(), "0 selected");
}

TEST_F(CardChoiceTest, DayGroupsAndTheirButtons) {
  QList<CardFile> items = ten();
  // A fourth day without any new file, whose header must therefore offer no button.
  items << file("11", "deleted", "2026-03-04") << file("12", "protected", "2026-03-04");
  choice.apply(listing(items), true);
  const auto groups = choice.dayGroups();
  ASSERT_EQ(groups.size(), 4);
  EXPECT_EQ(groups[1].files.size(), 4);
  EXPECT_EQ(CardChoice::groupButton(groups[0], choice.selected()), "Deselect");
  EXPECT_EQ(CardChoice::groupButton(groups[3], choice.selected()), "") << "no new file in the group";
  choice.click(items[1], false);  // a deleted file of the first day
  // All three new files of the day are chosen, so the toggle removes 01, 03 and 05; 02 stays
  // because it is deleted, not new.
  choice.toggleGroup(groups[0]);
  EXPECT_EQ(names(choice.chosen()), QStringList({"02", "07", "10"})) << "only new files are touched";
  EXPECT_EQ(CardChoice::groupButton(choice.dayGroups()[0], choice.selected()), "Select");
  choice.toggleGroup(choice.dayGroups()[0]);
  EXPECT_EQ(names(choice.chosen()), QStringList({"01", "02", "03", "05", "07", "10"}));
}

TEST_F(CardChoiceTest, SummaryListsNonZeroCountsInFixedOrderWithGrouping) {
  CardListing l = listing({file("A", "unreadable"), file("B", "new")});
  // The count no longer matches the items, which shows that the summary reads the engine's counts
  // instead of counting files.
  l.counts["removed"] = 1200;
  EXPECT_EQ(choice.summary(), "Reading the card…");
  choice.apply(l, true);
  EXPECT_EQ(choice.summary(), "2 on the card · 1 new · 1,200 removed by you · 1 unreadable");
}

TEST_F(CardChoiceTest, AFailedFirstListingReadsAsEmpty) {
  choice.fail();
  // A failure also counts as loaded, so the summary leaves "Reading the card…" and reads like that
  // of an empty card.
  EXPECT_TRUE(choice.loaded());
  EXPECT_EQ(choice.summary(), "0 on the card");
  EXPECT_EQ(choice.footerFirst(), "0 selected");
  EXPECT_EQ(choice.footerSecond(), "Photos you leave out stay on the card, untouched.");
}

}  // namespace
}  // namespace qf::app
