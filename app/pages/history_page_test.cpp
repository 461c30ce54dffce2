/*
 * Feeds the page status documents through the fixture and reads its labels back by object name,
 * covering an empty history and a filled one.
 */
#include "app/pages/history_page.h"

#include <QFrame>

#include "app/pages/page_fixture.h"

namespace qf::app::testing {
namespace {

class HistoryPageTest : public PageTest {};

TEST_F(HistoryPageTest, EmptyHistoryShowsTheHint) {
  // The two documents differ: one has no history key at all, the other has an empty list. Both
  // must lead to the hint.
  for (const char* extra : {"", R"("history": [])"}) {
    startWith(extra);
    HistoryPage page(ctx());
    EXPECT_EQ(text(&page, "emptyHintText"), "No imports yet") << extra;
    EXPECT_EQ(text(&page, "pageSubtitle"), "What was imported, by day.");
  }
}

TEST_F(HistoryPageTest, DaysInTheEnginesOrderWithDividersBetween) {
  // The last date cannot be parsed and is expected to appear as it was given. The count of 1 still
  // reads “1 items”, and 2048 bytes read “2.0 KiB”.
  startWith(R"("history": [{"date": "2026-03-07", "count": 12345, "bytes": 2048},
                           {"date": "2026-03-05", "count": 1, "bytes": 2048},
                           {"date": "someday", "count": 2, "bytes": 0}])");
  HistoryPage page(ctx());
  EXPECT_EQ(texts(&page, "day"), QStringList({"Mar 7", "Mar 5", "someday"}));
  EXPECT_EQ(texts(&page, "count"), QStringList({"12,345 items", "1 items", "2 items"}));
  EXPECT_EQ(texts(&page, "size").value(1), "2.0 KiB");
  EXPECT_EQ(page.findChildren<QFrame*>("historyDivider").size(), 2) << "none under the last row";
  EXPECT_FALSE(find(&page, "emptyHint"));
}

}  // namespace
}  // namespace qf::app::testing
