/*
 * Exercises the selection rules of the library page on a plain LibrarySelection value, without a
 * window or an engine. Generated photos have keys that spell their position, so k4 sits at
 * position 4 and an expected selection can be written as numbers. Within a test the calls build on
 * one another: each expectation depends on the selection, anchor or drag base that the calls
 * before it left behind.
 */
#include "app/library/library_selection.h"

#include <gtest/gtest.h>

namespace qf::app {
namespace {

// Positions 0 to 2 fall on the newer day and the rest on the older one, so five items make a day
// of three and a day of two.
QList<LibraryItem> itemsOf(int n) {
  QList<LibraryItem> out;
  for (int i = 0; i < n; ++i) {
    LibraryItem item;
    item.key = QString("k%1").arg(i);
    item.day = i < 3 ? "2024-05-02" : "2024-05-01";
    out << item;
  }
  return out;
}

QHash<QString, int> indexOf(const QList<LibraryItem>& items) {
  QHash<QString, int> index;
  for (int i = 0; i < items.size(); ++i) index.insert(items[i].key, i);
  return index;
}

QSet<QString> keys(std::initializer_list<int> positions) {
  QSet<QString> out;
  for (int p : positions) out.insert(QString("k%1").arg(p));
  return out;
}

TEST(LibrarySelection, ClicksWithModifiers) {
  const auto items = itemsOf(10);
  const auto index = indexOf(items);
  struct Step {
    int tile;
    ClickModifiers mods;
    QSet<QString> selected;
    // The anchor after the click. A plain or Command click moves it to the tile even when it
    // deselects that tile; a Shift range leaves it.
    std::optional<int> anchor;
  };
  // The rows share one selection. In the last one the range from anchor 4 back to 1 joins the 4 to
  // 7 already selected, giving 1 to 7.
  const QList<Step> steps = {
      {5, {true, false}, keys({5}), 5},            // Shift with no anchor: a plain click
      {2, {false, false}, keys({2}), 2},           // plain click selects only it
      {2, {false, true}, keys({}), 2},             // Command on it again deselects it
      {4, {false, true}, keys({4}), 4},            // Command adds
      {7, {true, false}, keys({4, 5, 6, 7}), 4},   // Shift adds the range, anchor kept
      {1, {true, true}, keys({1, 2, 3, 4, 5, 6, 7}), 4},  // Shift with Command and an anchor: range
  };
  LibrarySelection s;
  for (const Step& step : steps) {
    clickTile(s, items, index, items[step.tile].key, step.mods);
    EXPECT_EQ(s.selected, step.selected) << "tile " << step.tile;
    EXPECT_EQ(s.anchor, step.anchor) << "tile " << step.tile;
  }
  clickTile(s, items, index, "not-loaded", {});
  EXPECT_EQ(s.selected.size(), 7);
  // An anchor past the loaded items (a reload shrank them) is no anchor.
  s.anchor = 40;
  // The Shift click therefore acts as a plain one and replaces the seven selected photos.
  clickTile(s, items, index, items[3].key, {true, false});
  EXPECT_EQ(s.selected, keys({3}));
}

TEST(LibrarySelection, RubberBandRecomputesFromItsBase) {
  LibrarySelection s;
  s.selected = keys({0});
  // Tiles are squares of 10 at x = 10 * i on one row at y = 100.
  auto keysIn = [](const QRectF& r) {
    QSet<QString> out;
    for (int i = 0; i < 10; ++i) {
      // Touching edges count as a hit: x from 25 to 31 meets tile 2 (20 to 30) and tile 3 (30 to
      // 40).
      if (r.left() <= 10 * i + 10 && 10 * i <= r.right() && r.top() <= 110 && 100 <= r.bottom()) {
        out.insert(QString("k%1").arg(i));
      }
    }
    return out;
  };
  dragTo(s, {85, 80}, {91, 120}, {}, 100.0, keysIn);
  EXPECT_FALSE(s.dragBase) << "a start more than 12 above the first row selects nothing";
  EXPECT_EQ(s.selected, keys({0}));

  // Starting at 89 is 11 above the row, within the 12 allowed, so this drag counts and k0 becomes
  // its base.
  dragTo(s, {25, 89}, {55, 105}, {false, true}, 100.0, keysIn);  // Command: adds
  EXPECT_EQ(s.selected, keys({0, 2, 3, 4, 5}));
  EXPECT_EQ(s.dragRect, QRectF(25, 89, 30, 16));
  dragTo(s, {25, 89}, {31, 105}, {}, 100.0, keysIn);  // shrinking releases, the base stays
  EXPECT_EQ(s.selected, keys({0, 2, 3}));
  endDrag(s);
  EXPECT_FALSE(s.dragRect || s.dragBase);

  dragTo(s, {65, 105}, {75, 106}, {}, 100.0, keysIn);  // no modifiers: replaces
  EXPECT_EQ(s.selected, keys({6, 7}));
  endDrag(s);
  dragTo(s, {65, 105}, {75, 106}, {}, std::nullopt, keysIn);
  EXPECT_EQ(s.selected, keys({6, 7})) << "no tiles: nothing happens";
}

TEST(LibrarySelection, ArrowsStepASingleSelection) {
  const auto items = itemsOf(10);
  const auto index = indexOf(items);
  LibrarySelection s;
  EXPECT_FALSE(step(s, items, index, -1));
  EXPECT_EQ(s.selected, keys({0})) << "nothing selected: the first";
  EXPECT_FALSE(step(s, items, index, -1)) << "before the first: nothing";
  EXPECT_EQ(s.selected, keys({0}));
  EXPECT_FALSE(step(s, items, index, 1));
  EXPECT_EQ(s.anchor, 1);
  s.selected = keys({4});
  // The step starts from the selected photo, not from the anchor, which is still 1. Of ten photos
  // the last five begin at position 5.
  EXPECT_TRUE(step(s, items, index, 1)) << "onto one of the last five: load more";
  EXPECT_FALSE(step(s, items, index, -1));
  EXPECT_EQ(s.selected, keys({4}));
  s.selected = keys({9});
  EXPECT_TRUE(step(s, items, index, -1)) << "backwards onto one of the last five too";
  s.selected = keys({9});
  EXPECT_FALSE(step(s, items, index, 1)) << "past the last: nothing, not even a load";
  EXPECT_EQ(s.selected, keys({9}));
  s.selected = keys({2, 3});
  step(s, items, index, 1);
  EXPECT_EQ(s.selected, keys({2, 3})) << "several selected: nothing";
  s.selected = {"not-loaded"};
  step(s, items, index, 1);
  EXPECT_EQ(s.selected, QSet<QString>{"not-loaded"});
}

TEST(LibrarySelection, DayButtonSelectsOrDeselectsItsDay) {
  const auto items = itemsOf(5);
  const LibraryDay day{"2024-05-02", 0, 3};
  LibrarySelection s;
  s.selected = keys({1, 4});
  // A day selected only in part is completed first; only a fully selected day is deselected. k4
  // belongs to the other day and stays throughout.
  toggleDay(s, day.of(items));
  EXPECT_EQ(s.selected, keys({0, 1, 2, 4}));
  toggleDay(s, day.of(items));
  EXPECT_EQ(s.selected, keys({4}));
}

}  // namespace
}  // namespace qf::app
