// The progress record, the records listing, the clear plan and the
// staging-release preview.
#include "app/core/engine_json.h"

#include <gtest/gtest.h>

namespace qf::app {
namespace {

TEST(ProgressRecord, DecodesWhatEachWriterFillsAndNeedsItsTime) {
  // Keys left out stay nullopt, so a reader can tell "not reported" from a reported 0 or false.
  const auto minimal = decodeDocument<ImportProgress>(R"({"updated_at": 1700000000.5, "pid": 12})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->pid, 12);
  EXPECT_FALSE(minimal->kind);
  EXPECT_FALSE(minimal->new_);

  const auto full = decodeDocument<ImportProgress>(
      R"({"active": true, "kind": "camera", "source": "EOS", "phase": "copying", "done": 2, "total": 9,
          "current": "IMG_1.JPG", "new": 1, "bytes_new": 4096, "updated_at": 1700000000, "pid": 3})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->new_, 1);
  EXPECT_EQ(full->bytes_new, 4096);

  // Four ways to be refused: no time, a time given as text, an optional key present with the wrong
  // type, and an object cut off before its closing brace. Optional therefore means "may be
  // absent", not "may be anything".
  EXPECT_FALSE(decodeDocument<ImportProgress>(R"({"pid": 12})"));
  EXPECT_FALSE(decodeDocument<ImportProgress>(R"({"updated_at": "now"})"));
  EXPECT_FALSE(decodeDocument<ImportProgress>(R"({"updated_at": 1, "pid": "12"})"));
  EXPECT_FALSE(decodeDocument<ImportProgress>(R"({"updated_at": 1)"));  // half written
}

// Pins the strict comparison in isFresh(): 1004.999 - 1000 is 4.999, below the limit of 5, while
// 1005 - 1000 is exactly 5 and already counts as ended.
TEST(ProgressRecord, IsStaleFromFiveSecondsOn) {
  ImportProgress record;
  record.updated_at = 1000;
  EXPECT_TRUE(isFresh(record, 1004.999));
  EXPECT_FALSE(isFresh(record, 1005.0));
  EXPECT_FALSE(isFresh(record, 1100));
}

TEST(RecordsListing, DecodesStrictly) {
  const auto listing = decodeDocument<RecordsListing>(
      R"({"current": {"files": 4}, "copies": [{"drive": "B", "path": "/b/s.db", "files": 4,
          "saved_at": "2024-06-01T10:00:00.000000", "last_import": "2024-06-01T09:00:00.000000"}]})");
  ASSERT_TRUE(listing);
  // Only the copy in this text carries `last_import`; the one under `current` must stay empty and
  // not pick up the copy's value.
  EXPECT_FALSE(listing->current.last_import);
  // ASSERT rather than EXPECT, because the next line indexes the list and must not run on an empty
  // one.
  ASSERT_EQ(listing->copies.size(), 1);
  EXPECT_EQ(listing->copies[0].drive, "B");
  EXPECT_TRUE(decodeDocument<RecordsListing>(R"({"current": {"files": 0}, "copies": []})"));
  EXPECT_FALSE(decodeDocument<RecordsListing>(R"({"current": {}, "copies": []})"));
  // One incomplete copy fails the whole listing, even though `current` is well formed.
  EXPECT_FALSE(decodeDocument<RecordsListing>(R"({"current": {"files": 1}, "copies": [{"drive": "B"}]})"));
}

TEST(LooseEngineJson, ClearPlanAndStagingPreview) {
  // `plan` holds the expected count and kept, in that order; nullopt means the text must be
  // refused.
  struct PlanCase {
    const char* text;
    std::optional<std::pair<qint64, qint64>> plan;
  };
  // A count of 0 is still a plan here, unlike in the preview table below. The text "2" for `kept`
  // falls back to 0, but the text "3" for `count` refuses the plan.
  const PlanCase plans[] = {
      {R"({"count": 3})", std::pair<qint64, qint64>{3, 0}},
      {R"({"count": 3, "kept": 2, "model": "X", "files": []})", std::pair<qint64, qint64>{3, 2}},
      {R"({"count": 3, "kept": "2"})", std::pair<qint64, qint64>{3, 0}},
      {R"({"count": 0})", std::pair<qint64, qint64>{0, 0}},
      {R"({"count": "3"})", std::nullopt},
      {R"({"kept": 1})", std::nullopt},
      {R"([1])", std::nullopt},
      {"", std::nullopt},
  };
  for (const PlanCase& c : plans) {
    const auto plan = readClearPlan(c.text);
    // Stops the test on a mismatch, so inside the `if` both optionals are known to hold a value.
    // The streamed text names the failing row.
    ASSERT_EQ(plan.has_value(), c.plan.has_value()) << c.text;
    if (plan) {
      EXPECT_EQ(plan->count, c.plan->first) << c.text;
      EXPECT_EQ(plan->kept, c.plan->second) << c.text;
    }
  }

  struct PreviewCase {
    const char* text;
    std::optional<std::pair<qint64, qint64>> offer;
  };
  // `count` must be a whole number above 0, so 1.5 gives no offer, while `bytes` may be missing,
  // text or fractional without losing the offer.
  const PreviewCase previews[] = {
      {R"({"count": 0, "bytes": 0})", std::nullopt},
      {R"({"count": 2, "bytes": 5000})", std::pair<qint64, qint64>{2, 5000}},
      {R"({"count": 2, "bytes": 5000.7})", std::pair<qint64, qint64>{2, 5000}},
      {R"({"count": 2})", std::pair<qint64, qint64>{2, 0}},
      {R"({"count": 2, "bytes": "lots"})", std::pair<qint64, qint64>{2, 0}},
      {R"({"count": 1.5, "bytes": 1})", std::nullopt},
  };
  for (const PreviewCase& c : previews) {
    const auto offer = readStagingPreview(c.text);
    ASSERT_EQ(offer.has_value(), c.offer.has_value()) << c.text;
    if (offer) {
      EXPECT_EQ(offer->count, c.offer->first) << c.text;
      EXPECT_EQ(offer->bytes, c.offer->second) << c.text;
    }
  }
}

}  // namespace
}  // namespace qf::app
