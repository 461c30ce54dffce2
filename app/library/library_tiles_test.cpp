/*
 * Checks the day texts, the tooltip and the day button's label through free functions, without a
 * grid or a painter.
 */
#include "app/library/library_tiles.h"

#include <gtest/gtest.h>

namespace qf::app {
namespace {

// The expected texts rely on the US English default locale that the test program's main sets.
TEST(LibraryTiles, DayTextsOfValidDaysOnly) {
  struct Case {
    const char* day;
    const char* title;
    const char* shortText;
  } cases[] = {
      {"2024-03-05", "Tuesday, March 5, 2024", "Mar 5"},
      {"2024-3-5x", "2024-3-5x", "2024-3-5x"},
      {"yesterday", "yesterday", "yesterday"},
      {"2024-02-30", "2024-02-30", "2024-02-30"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dayTitle(c.day), c.title) << c.day;
    EXPECT_EQ(shortDay(c.day), c.shortText) << c.day;
  }
  // A locale that puts the day first.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
  EXPECT_EQ(shortDay("2024-03-05"), "5 Mar");
  // The default locale is shared by the whole process, so it is put back for the tests that
  // follow.
  QLocale::setDefault(before);
}

TEST(LibraryTiles, TooltipNamesCopiesTagsAndWhatIsMissing) {
  LibraryItem item;
  item.name = "IMG_1.JPG";
  item.size = 2'500'000;
  item.copies = {"archive", "D"};
  item.protected_ = true;
  item.file = "/a/IMG_1.JPG";
  // 2,500,000 / 1,048,576 is about 2.38, hence 2.4 MiB. The id "archive" reads as "this computer",
  // while "D" stays as it is.
  EXPECT_EQ(tileHelp(item), "IMG_1.JPG · 2.4 MiB · verified on this computer, D");
  item.copies.clear();
  item.protected_ = false;
  item.file.reset();
  item.tags = QStringList{"beach", "sea"};
  EXPECT_EQ(tileHelp(item), "IMG_1.JPG · 2.4 MiB · no verified copies · tags: beach, sea · short of your protection "
                            "policy · not on a connected drive");
}

TEST(LibraryTiles, DayButtonReadsDeselectOnlyWhenTheWholeDayIsSelected) {
  QList<LibraryItem> items;
  for (const char* key : {"before", "a", "b", "after"}) {
    LibraryItem item;
    item.key = key;
    items << item;
  }
  // Starts at index 1 and holds 2 items, so the day covers "a" and "b" only.
  const LibraryDay day{"2024-05-01", 1, 2};
  EXPECT_EQ(dayButtonLabel(day.of(items), {"a", "b", "other"}), "Deselect");
  EXPECT_EQ(dayButtonLabel(day.of(items), {"a"}), "Select");
  EXPECT_EQ(dayButtonLabel(day.of(items), {"before", "a", "after"}), "Select") << "only the day's own photos count";
}

}  // namespace
}  // namespace qf::app
