/*
 * Places everything once, in the constructor, by moving a running y from the top padding down to
 * the end of the content. Sections are stored in order with rising tops and running first-tile
 * indexes, and the lookups depend on that order. They find sections by binary search and tiles by
 * division, so they need not walk the whole library. Nothing changes after construction: a new
 * width or new counts need a new layout.
 */
#include "app/library/grid_layout.h"

#include <algorithm>
#include <cmath>

namespace qf::app {

namespace {
// Like QRectF::intersects, but a rectangle of zero width or height (a drag
// straight down or across) still meets what it passes through.
bool meets(const QRectF& a, const QRectF& b) {
  // Touching edges count as meeting, so even a single point, as tileAt() passes, can match.
  return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}
}  // namespace

GridLayout::GridLayout(const GridLayoutInput& in) : m_(in.metrics) {
  const double available = std::max(0.0, in.width - 2 * m_.sidePadding);
  // One spacing is added to the width because n columns have n - 1 gaps; each column then costs
  // minTile + spacing.
  columns_ = std::max(1, int(std::floor((available + m_.columnSpacing) / (m_.minTile + m_.columnSpacing))));
  tileWidth_ = std::min(m_.maxTile, (available - m_.columnSpacing * (columns_ - 1)) / columns_);
  // A viewport no wider than its paddings leaves 0 available; tiles still get a width of 1.
  tileWidth_ = std::max(tileWidth_, 1.0);
  const double used = columns_ * tileWidth_ + (columns_ - 1) * m_.columnSpacing;
  // Space is left over when tiles reach maxTile. With 265 available, one column of 180 leaves 85,
  // so left_ is 26 + 42.5 = 68.5.
  left_ = m_.sidePadding + std::max(0.0, (available - used) / 2);

  double y = m_.topPadding;
  if (in.topBlock > 0) {
    topBlock_ = QRectF(m_.sidePadding, y, available, in.topBlock);
    y += in.topBlock + m_.blockSpacing;
  }
  if (in.pinnedHeight > 0) {
    pinned_ = QRectF(m_.sidePadding, y, available, in.pinnedHeight);
    y += in.pinnedHeight;
  }
  sections_.reserve(in.sectionCounts.size());
  for (int count : in.sectionCounts) {
    GridSection s;
    y += m_.headerAbove;
    s.header = QRectF(m_.sidePadding, y, available, m_.headerHeight);
    y += m_.headerHeight + m_.headerBelow;
    s.first = tiles_;
    // A negative count is treated as an empty section, so first indexes never go backwards.
    s.count = std::max(0, count);
    s.gridTop = y;
    // Rounds up: 7 tiles in 3 columns give (7 + 2) / 3 = 3 rows, the last one short.
    s.rows = (s.count + columns_ - 1) / columns_;
    if (s.rows > 0) y += s.rows * m_.tileHeight + (s.rows - 1) * m_.rowSpacing;
    tiles_ += s.count;
    sections_.append(s);
  }
  if (in.spinner) {
    y += m_.blockSpacing;
    spinner_ = QRectF(m_.sidePadding, y, available, m_.spinnerHeight);
    y += m_.spinnerHeight;
  }
  height_ = y + m_.bottomPadding;
}

double GridLayout::pinnedTopAt(double scroll) const {
  // In content coordinates: the natural place, or the viewport's top edge.
  return std::max(pinned_.top(), scroll);
}

// Expects an index from 0 to tileCount() - 1. An empty section shares its first index with the
// next one; the search takes the last of them, the one that holds the tile.
int GridLayout::sectionOf(int index) const {
  auto it = std::upper_bound(sections_.begin(), sections_.end(), index,
                             [](int i, const GridSection& s) { return i < s.first; });
  return int(it - sections_.begin()) - 1;
}

QRectF GridLayout::tileRect(int index) const {
  if (index < 0 || index >= tiles_) return {};
  const GridSection& s = sections_[sectionOf(index)];
  const int local = index - s.first;
  const int row = local / columns_, col = local % columns_;
  return QRectF(left_ + col * (tileWidth_ + m_.columnSpacing), s.gridTop + row * (m_.tileHeight + m_.rowSpacing),
                tileWidth_, m_.tileHeight);
}

std::optional<std::pair<int, int>> GridLayout::sectionsIn(double top, double bottom) const {
  if (sections_.isEmpty() || bottom < top) return std::nullopt;
  // A section spans from its header to the end of its last row.
  auto sectionBottom = [this](const GridSection& s) {
    return s.rows > 0 ? s.gridTop + s.rows * m_.tileHeight + (s.rows - 1) * m_.rowSpacing : s.header.bottom();
  };
  // Both searches rely on sections being stacked downwards. The first skips sections that end
  // above the band, the second stops at the first header below it.
  auto first = std::partition_point(sections_.begin(), sections_.end(),
                                    [&](const GridSection& s) { return sectionBottom(s) < top; });
  auto last = std::partition_point(sections_.begin(), sections_.end(),
                                   [&](const GridSection& s) { return s.header.top() <= bottom; });
  // A band that lies wholly in the gap between two sections gives first == last.
  if (first == sections_.end() || first >= last) return std::nullopt;
  return std::make_pair(int(first - sections_.begin()), int(last - sections_.begin()) - 1);
}

std::optional<int> GridLayout::headerAt(QPointF p) const {
  const auto range = sectionsIn(p.y(), p.y());
  if (!range) return std::nullopt;
  for (int i = range->first; i <= range->second; ++i) {
    if (sections_[i].header.contains(p)) return i;
  }
  return std::nullopt;
}

// Expects a rectangle with no negative width or height; with bottom above top, sectionsIn() finds
// nothing.
QList<int> GridLayout::tilesIn(const QRectF& r) const {
  QList<int> out;
  const auto range = sectionsIn(r.top(), r.bottom());
  if (!range) return out;
  const double pitchX = tileWidth_ + m_.columnSpacing, pitchY = m_.tileHeight + m_.rowSpacing;
  for (int si = range->first; si <= range->second; ++si) {
    const GridSection& s = sections_[si];
    if (s.rows == 0) continue;
    // Rounding down may start one row early, and meets() drops the extra tiles. For a top 200
    // below gridTop, (200 - 147) / 159 gives row 0, which already ended at 147.
    const int row0 = std::max(0, int(std::floor((r.top() - s.gridTop - m_.tileHeight) / pitchY)));
    const int row1 = std::min(s.rows - 1, int(std::floor((r.bottom() - s.gridTop) / pitchY)));
    const int col0 = std::max(0, int(std::floor((r.left() - left_ - tileWidth_) / pitchX)));
    const int col1 = std::min(columns_ - 1, int(std::floor((r.right() - left_) / pitchX)));
    for (int row = row0; row <= row1; ++row) {
      for (int col = col0; col <= col1; ++col) {
        const int local = row * columns_ + col;
        // The last row may be short; its remaining columns hold no tile.
        if (local >= s.count) break;
        if (meets(tileRect(s.first + local), r)) out.append(s.first + local);
      }
    }
  }
  return out;
}

std::optional<int> GridLayout::tileAt(QPointF p) const {
  for (int i : tilesIn(QRectF(p, QSizeF(0, 0)))) {
    if (tileRect(i).contains(p)) return i;
  }
  return std::nullopt;
}

std::optional<double> GridLayout::firstTileTop() const {
  for (const GridSection& s : sections_) {
    if (s.count > 0) return s.gridTop;
  }
  return std::nullopt;
}

}  // namespace qf::app
