/*
 * Derives everything from a column count: columnsFor picks it from a width and heightFor turns it
 * into a height. heightForWidth and setGeometry both go through columnsFor, so the height reported
 * agrees with the rows placed.
 */
#include "app/pages/tile_flow.h"

#include <QWidget>

#include <algorithm>

namespace qf::app {

TileFlow::TileFlow(int tile, int spacing, int maxColumns, QWidget* parent)
    : QLayout(parent), tile_(tile), spacing_(spacing), maxColumns_(maxColumns) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items; takeAt returns null once the list is empty, which ends the loop.
TileFlow::~TileFlow() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void TileFlow::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* TileFlow::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int TileFlow::columnsFor(int width) const {
  // n tiles have n - 1 gaps, so one extra gap is added before dividing. With tiles of 100 and gaps
  // of 10, a width of 320 gives 330 / 110 = 3 columns.
  const int fit = (width + spacing_) / (tile_ + spacing_);
  // At least one column, even for no items or a narrow width, since callers divide by the result.
  return std::max(1, std::min({fit, maxColumns_, count()}));
}

int TileFlow::heightFor(int columns) const {
  if (items_.isEmpty()) return 0;
  // Rounds up: 7 items in 3 columns give 9 / 3 = 3 rows.
  const int rows = (count() + columns - 1) / columns;
  return rows * tile_ + (rows - 1) * spacing_;
}

int TileFlow::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  return heightFor(columnsFor(width - m.left() - m.right())) + m.top() + m.bottom();
}

QSize TileFlow::sizeHint() const {
  const int columns = std::max(1, std::min(maxColumns_, count()));
  const QMargins m = contentsMargins();
  return {columns * tile_ + (columns - 1) * spacing_ + m.left() + m.right(), heightFor(columns) + m.top() + m.bottom()};
}

QSize TileFlow::minimumSize() const {
  const QMargins m = contentsMargins();
  return {tile_ + m.left() + m.right(), (items_.isEmpty() ? 0 : tile_) + m.top() + m.bottom()};
}

void TileFlow::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect room = rect.marginsRemoved(contentsMargins());
  const int columns = columnsFor(room.width());
  const int used = columns * tile_ + (columns - 1) * spacing_;
  // Centres the block of full columns; a shorter last row starts at the same left edge. Too narrow
  // a room gives an offset of 0, not a negative one.
  const int left = room.x() + std::max(0, (room.width() - used) / 2);
  for (int i = 0; i < count(); ++i) {
    const int row = i / columns, column = i % columns;
    items_[i]->setGeometry(QRect(left + column * (tile_ + spacing_), room.y() + row * (tile_ + spacing_), tile_, tile_));
  }
}

}  // namespace qf::app
