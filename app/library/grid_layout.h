// The photo grid's geometry as a pure function: sections (a header row and a
// grid of equal tiles each), an optional block above them and a pinned bar
// that sticks to the top of the viewport, and the loading row at the end.
// Everything is measured in content coordinates: the origin is the top-left
// corner of the scrolled content, paddings included.
//
// Columns are adaptive: n = max(1, floor((W + spacing) / (minTile + spacing)))
// columns, each min(maxTile, (W - spacing * (n - 1)) / n) wide, centred in the
// width W left between the side paddings.
//
// Thread safety: plain values; safe to use from any thread.
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>

#include <optional>
#include <utility>

namespace qf::app {

struct GridMetrics {
  double minTile = 128, maxTile = 180;
  double columnSpacing = 10, rowSpacing = 12;
  double tileHeight = 147;      // picture 112, name line, stars line
  double sidePadding = 26, topPadding = 16, bottomPadding = 16;
  double blockSpacing = 10;     // between the top block, the pinned bar and the sections
  double headerHeight = 22;     // a section's header row
  double headerAbove = 12, headerBelow = 4;
  double spinnerHeight = 40;
};

struct GridLayoutInput {
  double width = 0;         // the viewport's width
  double topBlock = 0;      // height of the block above the pinned bar (0: none)
  double pinnedHeight = 0;  // height of the pinned bar (0: none)
  QList<int> sectionCounts; // tiles per section, in order
  bool spinner = false;     // a loading row after the last section
  GridMetrics metrics;
};

struct GridSection {
  QRectF header;   // the header row
  int first = 0;   // global index of its first tile
  int count = 0;
  double gridTop = 0;
  int rows = 0;
};

class GridLayout {
 public:
  GridLayout() = default;
  explicit GridLayout(const GridLayoutInput& input);

  int columns() const { return columns_; }
  double tileWidth() const { return tileWidth_; }
  double contentHeight() const { return height_; }
  const QList<GridSection>& sections() const { return sections_; }
  int tileCount() const { return tiles_; }

  // Where the top block and the pinned bar lie in the content when nothing
  // is scrolled; the bar's top while `scroll` points are scrolled away.
  QRectF topBlockRect() const { return topBlock_; }
  QRectF pinnedRect() const { return pinned_; }
  double pinnedTopAt(double scroll) const;
  // The loading row, when there is one.
  std::optional<QRectF> spinnerRect() const { return spinner_; }

  QRectF tileRect(int index) const;
  // The section holding tile `index`.
  int sectionOf(int index) const;
  // The tile under `p` (gaps between tiles hit nothing).
  std::optional<int> tileAt(QPointF p) const;
  // The section whose header row is under `p`.
  std::optional<int> headerAt(QPointF p) const;
  // Every tile whose rectangle intersects `r`, ascending.
  QList<int> tilesIn(const QRectF& r) const;
  // Sections whose header or tiles reach into the band [top, bottom]: the
  // first and last such section, or nothing.
  std::optional<std::pair<int, int>> sectionsIn(double top, double bottom) const;
  // The top edge of the first tile row; nothing without tiles.
  std::optional<double> firstTileTop() const;

 private:
  int columns_ = 1;
  double tileWidth_ = 0, left_ = 0, height_ = 0;
  int tiles_ = 0;
  GridMetrics m_;
  QRectF topBlock_, pinned_;
  std::optional<QRectF> spinner_;
  QList<GridSection> sections_;
};

}  // namespace qf::app
