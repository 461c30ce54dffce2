/*
 * Feeds small JSON documents to decodeLibraryPage and checks what comes out, then checks
 * LibraryItem::with and the view names directly. The kItem fragment and page() build the
 * documents, so a test need spell out little beyond the items it is about. The tests share nothing
 * but these two, so they can run in any order.
 */
#include "app/library/library_records.h"

#include <gtest/gtest.h>

namespace qf::app {
namespace {

// Left without its closing brace so that a test can append further fields or just "}".
const char* kItem =
    R"({"key": "k1", "name": "IMG_1.JPG", "size": 10, "day": "2024-05-01", "copies": ["archive"], "protected": true)";

QByteArray page(const QByteArray& items, const QByteArray& extra = {}) {
  return R"({"total": 1, "offset": 0, "items": [)" + items + "]" + extra + "}";
}

TEST(LibraryRecords, OptionalFieldsMayBeAbsentOrNull) {
  // Also carries "imported_at" and "deleted_at", which read does not ask for: keys it does not
  // know must not fail the page.
  const QByteArray nulls = QByteArray(kItem) +
                           R"(, "imported_at": null, "thumb": null, "file": null, "removes_on": null,
                               "tags": null, "rating": null, "pick": null, "deleted_at": "x"})";
  for (const QByteArray& item : {QByteArray(kItem) + "}", nulls}) {
    const auto decoded = decodeLibraryPage(page(item));
    ASSERT_TRUE(decoded) << item.constData();
    const LibraryItem& i = decoded->items.at(0);
    EXPECT_EQ(i.key, "k1");
    EXPECT_EQ(i.copies, QStringList{"archive"});
    EXPECT_FALSE(i.thumb() || i.file || i.removes_on || i.tags || i.rating || i.pick);
    EXPECT_FALSE(decoded->hidden || decoded->trash_days || decoded->all_tags || decoded->thumbs_backfilled);
  }
}

TEST(LibraryRecords, ThumbnailPathsReadBackAsTheEngineGaveThem) {
  const QString key = "00ab";
  // Only the first path and "00ab.jpg" are stored as a folder, the latter as an empty one. The
  // ".png" name has the right length and prefix and fails on its ending alone; "" must come back
  // as a present empty path, not as none.
  const std::optional<QString> paths[] = {
      "/state/thumbs/00/00ab.jpg",   // the engine's own: kept as its folder
      "/state/thumbs/00/00abc.jpg",  // the key is only a prefix of the name
      "/state/thumbs/00/00ab.png",
      "/state/thumbs/00/x00ab.jpg",
      "/state/thumbs/00/",
      "00ab.jpg",
      "",
      std::nullopt,
  };
  for (const auto& path : paths) {
    const QByteArray thumb = path ? "\"" + path->toUtf8() + "\"" : QByteArray("null");
    const auto decoded = decodeLibraryPage(
        page(R"({"key": "00ab", "name": "a", "size": 1, "day": "2024-05-01", "copies": [], "protected": true,
                 "thumb": )" + thumb + "}"));
    ASSERT_TRUE(decoded) << thumb.constData();
    LibraryItem item = decoded->items.at(0);
    EXPECT_EQ(item.thumb(), path) << thumb.constData();
    item = item.with(3, std::nullopt);
    EXPECT_EQ(item.thumb(), path) << "kept by a rating change: " << thumb.constData();
  }
}

TEST(LibraryRecords, AWrongOrMissingRequiredFieldFailsTheWholePage) {
  const QByteArray good = R"({"key": "k2", "name": "b", "size": 1, "day": "2024-05-01", "copies": [], "protected": false})";
  const QByteArray bad[] = {
      R"({"key": "k", "name": "a", "size": 1, "day": "2024-05-01", "protected": true})",
      R"({"key": "k", "name": "a", "size": 1, "day": "2024-05-01", "copies": []})",
      R"({"key": "k", "name": "a", "size": "1", "day": "2024-05-01", "copies": [], "protected": true})",
      R"({"key": "k", "name": "a", "size": 1.5, "day": "2024-05-01", "copies": [], "protected": true})",
  };
  ASSERT_TRUE(decodeLibraryPage(page(good)));
  // The good item goes first and was accepted alone above, so a failure is due to the bad one and
  // shows that it is not merely skipped.
  for (const QByteArray& item : bad) EXPECT_FALSE(decodeLibraryPage(page(good + "," + item))) << item.constData();
  EXPECT_FALSE(decodeLibraryPage(R"({"offset": 0, "items": []})"));
  EXPECT_FALSE(decodeLibraryPage("not json"));
}

TEST(LibraryRecords, WithRatingAndPickChangesOnlyWhatIsGiven) {
  LibraryItem item;
  item.key = "k";
  item.rating = 4;
  item.pick = 1;
  EXPECT_EQ(item.with(std::nullopt, std::nullopt), item);
  // A typed empty optional becomes a present outer value holding none, which clears the pick;
  // std::nullopt would leave the outer one empty and keep it.
  const LibraryItem unflagged = item.with(std::nullopt, std::optional<qint64>());
  EXPECT_EQ(unflagged.rating, 4);
  EXPECT_FALSE(unflagged.pick);
  const LibraryItem zero = item.with(0, std::nullopt);
  EXPECT_EQ(zero.rating, 0);
  EXPECT_EQ(zero.pick, 1);
  EXPECT_NE(qHash(zero), qHash(item));
}

TEST(LibraryRecords, ViewsFromTheirExactRawValues) {
  for (LibraryView v : allLibraryViews()) EXPECT_EQ(libraryViewFromRaw(rawValue(v)), v);
  EXPECT_EQ(title(LibraryView::deleted), "Recently Deleted");
  // A title is not a raw value: the comparison is case-sensitive.
  EXPECT_FALSE(libraryViewFromRaw("Photos"));
  EXPECT_FALSE(libraryViewFromRaw("trash"));
}

}  // namespace
}  // namespace qf::app
