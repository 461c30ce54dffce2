/*
 * Checks the strict decoding of card listings and the small rules on CardFile that the picker
 * relies on. Literal JSON goes through decodeCardListing, so the tests cover the whole path from
 * bytes to struct. The remaining tests build CardFile values directly to check status matching,
 * equality and hashing.
 */
#include "app/pages/devices/devices_card_listing.h"

#include <gtest/gtest.h>

namespace qf::app {
namespace {

TEST(CardListingTest, DecodesItemsWithAbsentOrNullOptionals) {
  // The extra "volume" key must be ignored. The three items give the optional keys a value, a null
  // and nothing at all; the last two must both end up as an empty optional.
  auto listing = decodeCardListing(R"({"volume": "/media/u/EOS", "total": 3,
    "counts": {"new": 1, "unreadable": 1, "protected": 1},
    "items": [
      {"path": "/c/A.JPG", "name": "A.JPG", "size": 10, "day": "2026-03-01", "status": "new",
       "key": "k1", "thumb": "/t/k1.jpg"},
      {"path": "/c/B.JPG", "name": "B.JPG", "size": 20, "day": "2026-03-01", "status": "unreadable",
       "key": null, "thumb": null},
      {"path": "/c/C.JPG", "name": "C.JPG", "size": 30, "day": "2026-03-02", "status": "protected"}]})");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->total, 3);
  EXPECT_EQ(listing->counts.value("new"), 1);
  ASSERT_EQ(listing->items.size(), 3);
  EXPECT_EQ(listing->items[0].key, "k1");
  EXPECT_EQ(listing->items[0].thumb, "/t/k1.jpg");
  EXPECT_FALSE(listing->items[1].key);
  EXPECT_FALSE(listing->items[1].thumb);
  EXPECT_FALSE(listing->items[2].key);
  EXPECT_EQ(listing->items[2].id(), "/c/C.JPG");
}

TEST(CardListingTest, EmptyListsAndMissingCountKeysDecode) {
  auto listing = decodeCardListing(R"({"total": 0, "counts": {"new": 0}, "items": []})");
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->items.isEmpty());
  // Missing statuses are not filled in with zero, so code that reads the counts must cope with
  // absent keys.
  EXPECT_FALSE(listing->counts.contains("deleted"));
}

TEST(CardListingTest, RefusesWrongShapes) {
  const char* item = R"({"path": "/c/A", "name": "A", "size": 1, "day": "2026-01-01", "status": "new"})";
  // Each entry breaks one thing: the syntax, a missing key, a fraction or 1e30 where a qint64 is
  // needed, a wrong type, or an array around the document.
  const QByteArray bad[] = {
      "not json",
      R"({"counts": {}, "items": []})",
      R"({"total": 1, "items": []})",
      R"({"total": 1, "counts": {"new": 1.5}, "items": []})",
      R"({"total": 1, "counts": {}, "items": {}})",
      R"({"total": 1, "counts": {}, "items": [{"path": "/c/A", "name": "A", "size": "1", "day": "d", "status": "new"}]})",
      R"({"total": 1, "counts": {}, "items": [{"path": "/c/A", "name": "A", "size": 1e30, "day": "d", "status": "new"}]})",
      R"({"total": 1, "counts": {}, "items": [{"name": "A", "size": 1, "day": "d", "status": "new"}]})",
      QByteArray(R"([{"total": 1, "counts": {}, "items": [)") + item + "]}]",
  };
  for (const QByteArray& text : bad) EXPECT_FALSE(decodeCardListing(text)) << text.constData();
  // The last refused text without its outer array. That it decodes shows the array was the reason
  // for the refusal. The item and its status need not appear in the counts.
  EXPECT_TRUE(decodeCardListing(QByteArray(R"({"total": 1, "counts": {}, "items": [)") + item + "]}"));
}

TEST(CardListingTest, StatusTestsAreExact) {
  // "New" and the empty string are there to show that matching is case-sensitive and has no
  // default.
  struct Case {
    const char* status;
    bool isNew, recoverable, choosable;
  } cases[] = {{"new", true, false, true},         {"protected", false, false, false},
               {"imported", false, false, false},  {"deleted", false, true, true},
               {"removed", false, true, true},     {"unreadable", false, false, false},
               {"New", false, false, false},       {"", false, false, false}};
  for (const auto& c : cases) {
    CardFile f;
    f.status = c.status;
    EXPECT_EQ(f.isNew(), c.isNew) << c.status;
    EXPECT_EQ(f.recoverable(), c.recoverable) << c.status;
    EXPECT_EQ(f.choosable(), c.choosable) << c.status;
  }
  // An unknown status still has a look, but no label for the summary.
  EXPECT_EQ(cardStatusLook("weird").description, "new");
  EXPECT_TRUE(cardStatusLook("weird").summaryLabel.isEmpty());
}

TEST(CardListingTest, EqualityAndHashCoverOptionals) {
  CardFile a{"/c/A", "A", 1, std::nullopt, "d", "new", std::nullopt};
  CardFile b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  // The optional now holds a null QString, which differs from holding nothing; both equality and
  // the hash must see that.
  b.key = QString();
  EXPECT_NE(a, b) << "an empty key is not an absent one";
  EXPECT_NE(qHash(a), qHash(b));
}

}  // namespace
}  // namespace qf::app
