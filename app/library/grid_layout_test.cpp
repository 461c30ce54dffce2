#include "app/library/grid_layout.h"

#include <gtest/gtest.h>

namespace qf::app {
namespace {

GridLayout layoutOf(double width, QList<int> counts, double top = 0, double pinned = 0, bool spinner = false) {
  GridLayoutInput in;
  in.width = width;
  in.sectionCounts = std::move(counts);
  in.topBlock = top;
  in.pinnedHeight = pinned;
  in.spinner = spinner;
  return GridLayout(in);
}

TEST(GridLayout, ColumnsFollowTheAvailableWidth) {
  struct Case {
    double width;
    int columns;
    double tileWidth;
  } cases[] = {
      {52 + 100, 1, 100},                  // narrower than one column: one, at the full width
      {52 + 128, 1, 128},                  // exactly one minimum column
      {52 + 266, 2, 128},                  // two minimum columns and their gap
      {52 + 265, 1, 180},                  // a point short of two: one, capped at 180
      {52 + 600, 4, (600 - 30) / 4.0},     // (600 + 10) / 138 = 4.4
      {52 + 2000, 14, (2000 - 130) / 14.0},
  };
  for (const Case& c : cases) {
    const GridLayout l = layoutOf(c.width, {1});
    EXPECT_EQ(l.columns(), c.columns) << c.width;
    EXPECT_DOUBLE_EQ(l.tileWidth(), c.tileWidth) << c.width;
  }
}

TEST(GridLayout, SectionsStackHeaderThenRowsAndTheGridIsCentred) {
  // 400 available: two columns capped at 180 with their gap use 370, so 15
  // are left on each side.
  const GridLayout l = layoutOf(52 + 400, {5, 0, 4}, 100, 60, true);
  const GridMetrics m;
  ASSERT_EQ(l.columns(), 2);
  ASSERT_EQ(l.sections().size(), 3);
  EXPECT_EQ(l.topBlockRect(), QRectF(26, 16, 400, 100));
  EXPECT_EQ(l.pinnedRect(), QRectF(26, 126, 400, 60));
  const double firstHeader = 186 + m.headerAbove;
  EXPECT_EQ(l.sections()[0].header.top(), firstHeader);
  EXPECT_EQ(l.sections()[0].rows, 3);
  const double firstGrid = firstHeader + m.headerHeight + m.headerBelow;
  const double pitch = m.tileHeight + m.rowSpacing;
  EXPECT_EQ(l.tileRect(0), QRectF(26 + 15, firstGrid, 180, m.tileHeight));
  EXPECT_EQ(l.tileRect(1).left(), 41 + 190);
  EXPECT_EQ(l.tileRect(4), QRectF(41, firstGrid + 2 * pitch, 180, m.tileHeight));
  // An empty day has its header and no rows; the next day follows.
  const double secondHeader = firstGrid + 3 * m.tileHeight + 2 * m.rowSpacing + m.headerAbove;
  EXPECT_EQ(l.sections()[1].header.top(), secondHeader);
  EXPECT_EQ(l.sections()[2].first, 5);
  EXPECT_EQ(l.sectionOf(5), 2);
  EXPECT_EQ(l.sectionOf(4), 0);
  ASSERT_TRUE(l.spinnerRect());
  EXPECT_EQ(l.contentHeight(), l.spinnerRect()->bottom() + m.bottomPadding);
  EXPECT_EQ(l.tileRect(9), QRectF()) << "past the end";
}

TEST(GridLayout, PinnedBarSticksToTheTopOnceScrolledPast) {
  const GridLayout l = layoutOf(600, {10}, 100, 60);
  EXPECT_EQ(l.pinnedTopAt(0), 126);
  EXPECT_EQ(l.pinnedTopAt(126), 126);
  EXPECT_EQ(l.pinnedTopAt(500), 500);
}

TEST(GridLayout, HitTestingFindsTilesAndHeadersButNotGaps) {
  const GridLayout l = layoutOf(52 + 542, {6, 3});
  const QRectF t1 = l.tileRect(1);
  EXPECT_EQ(l.tileAt(t1.center()), 1);
  EXPECT_EQ(l.tileAt(t1.topLeft()), 1);
  EXPECT_FALSE(l.tileAt(t1.topRight() + QPointF(5, 0))) << "column gap";
  EXPECT_FALSE(l.tileAt(t1.bottomLeft() + QPointF(0, 6))) << "row gap";
  EXPECT_EQ(l.tileAt(l.tileRect(7).center()), 7);
  EXPECT_EQ(l.headerAt(l.sections()[1].header.center()), 1);
  EXPECT_FALSE(l.headerAt(t1.center()));
  EXPECT_FALSE(l.tileAt(QPointF(10, 10)));
}

TEST(GridLayout, TilesInARectangleIncludeThoseItTouches) {
  const GridLayout l = layoutOf(52 + 542, {6, 3});
  // From the middle of tile 1 to the middle of tile 4 (second row, first column).
  const QPointF a = l.tileRect(1).center(), b = l.tileRect(4).center();
  EXPECT_EQ(l.tilesIn(QRectF(QPointF(b.x(), a.y()), QPointF(a.x(), b.y()))), (QList<int>{0, 1, 4, 5}));
  // A rectangle of no width still meets the tiles it passes through.
  EXPECT_EQ(l.tilesIn(QRectF(a, QSizeF(0, l.tileRect(7).center().y() - a.y()))), (QList<int>{1, 5, 7}));
  EXPECT_TRUE(l.tilesIn(QRectF(0, 0, 5, 5)).isEmpty());
}

TEST(GridLayout, VisibleSectionsAreFoundByBand) {
  QList<int> counts;
  for (int i = 0; i < 1000; ++i) counts << 20;  // 20,000 tiles
  const GridLayout l = layoutOf(800, counts);
  EXPECT_EQ(l.tileCount(), 20000);
  const auto& s = l.sections()[500];
  const auto range = l.sectionsIn(s.header.top(), s.header.top() + 300);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 500);
  EXPECT_LE(range->second, 501);
  EXPECT_FALSE(l.sectionsIn(l.contentHeight() + 10, l.contentHeight() + 20));
  EXPECT_EQ(l.firstTileTop(), l.sections()[0].gridTop);
}

}  // namespace
}  // namespace qf::app
