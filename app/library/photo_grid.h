// PhotoGrid: a scroll area that paints a grid of tiles in sections (a header
// row above each), laid out by GridLayout, painting only what is visible. A
// block of widgets may sit above the sections and scroll away, and a bar may
// pin to the top of the viewport once scrolled to it. Thumbnails of the
// visible tiles (and about a screen ahead) are asked of the shared loader
// after a paint that moved the visible band. Arriving images are gathered and
// repaint only the visible tiles that show them, at most once per frame
// interval (kFrameMs after the last paint); a full paint in between takes
// them in.
//
// What the grid shows comes from a GridSource; what clicks and drags mean is
// the owner's business: the grid reports them in content coordinates.
//
// The keyboard: the grid takes focus (Tab reaches it) and keeps a current
// tile, set by a click and moved by the arrow keys (Up and Down to the
// nearest tile of the row above or below, across day sections), Home and End;
// it is kept in view and outlined while the grid has focus. Space, Enter and
// the Delete key are reported for the current tile, as are the moves, and
// what they do is again the owner's. Screen readers see each tile as a list
// item named by the source (photo_grid_accessible.cpp).
//
// Main thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <optional>

#include "app/library/grid_layout.h"
#include "app/library/thumbnails.h"

namespace qf::app {

class GridSource {
 public:
  virtual ~GridSource() = default;
  // Tiles per section, in order.
  virtual QList<int> sectionCounts() const = 0;
  // Whether a loading row follows the last section.
  virtual bool showsSpinner() const { return false; }
  virtual void paintHeader(QPainter& p, const QRectF& rect, int section) = 0;
  // The clickable part of a header row, if it has one.
  virtual std::optional<QRectF> headerButton(const QRectF& rect, int section) const {
    (void)rect, (void)section;
    return std::nullopt;
  }
  virtual void paintTile(QPainter& p, const QRectF& rect, int index) = 0;
  // Asks for the thumbnails of these tiles, the first most urgently (after
  // every paint: those on screen, then about a screen below and above).
  virtual void wantThumbs(const QList<int>& indices) { (void)indices; }
  // The thumbnail path tile `index` shows, if any (which tiles an arriving
  // image repaints).
  virtual std::optional<QString> thumbPath(int index) const {
    (void)index;
    return std::nullopt;
  }
  virtual QString toolTip(int index) const {
    (void)index;
    return {};
  }
  // What a screen reader says for tile `index`, and whether it is selected.
  virtual QString accessibleName(int index) const { return toolTip(index); }
  virtual bool isSelected(int index) const {
    (void)index;
    return false;
  }
};

class PhotoGrid : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kDragThreshold = 8;
  // The shortest time between two repaints for arriving thumbnails: a frame
  // of a 60 Hz display (16.7 ms), rounded up so that two never share one.
  static constexpr int kFrameMs = 17;

  explicit PhotoGrid(GridSource* source, ThumbLoader& loader = ThumbLoader::shared(), QWidget* parent = nullptr);

  void setMetrics(const GridMetrics& metrics);
  // The block above the sections and the bar that pins; both become children
  // of the viewport. Either may be null.
  void setTopWidget(QWidget* widget);
  void setPinnedWidget(QWidget* widget);
  // Re-reads the section counts and the widgets' heights (call after the
  // source changed); repaints.
  void relayout();
  const GridLayout& gridLayout() const { return layout_; }
  double scrollOffset() const;
  void scrollToContent(double y);
  // The visible band of the content.
  QRectF visibleContent() const;
  // Maps a viewport point to content coordinates.
  QPointF toContent(QPoint viewportPoint) const;
  // The rubber band drawn over the tiles (content coordinates), or none.
  void setRubberBand(std::optional<QRectF> rect);
  QColor tint() const { return tint_; }
  void setTint(const QColor& tint);
  GridSource* source() const { return source_; }

  // The keyboard's current tile; setting it emits nothing.
  std::optional<int> currentTile() const { return current_; }
  void setCurrentTile(std::optional<int> index);
  // Moves the current tile as `key` does (Left, Right, Up, Down, Home, End;
  // from nothing, any of them goes to the first tile), scrolls it into view
  // and emits currentMoved. False when the key is not one of those or there
  // is no tile.
  bool moveCurrent(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // Scrolls so that tile `index` is wholly in view below the pinned bar.
  void scrollToTile(int index);

 signals:
  // A press and release that did not move 8 points.
  void tileClicked(int index, Qt::KeyboardModifiers modifiers);
  void headerButtonClicked(int section);
  // A drag from `start` (content coordinates) now at `current`; `modifiers`
  // are those held at the drag's first change.
  void dragChanged(QPointF start, QPointF current, Qt::KeyboardModifiers modifiers);
  void dragEnded();
  // The loading row is on screen.
  void spinnerVisible();
  // The keyboard moved the current tile to `index` (with these keys held).
  void currentMoved(int index, Qt::KeyboardModifiers modifiers);
  // Space, Enter (or Return) and Delete on the current tile.
  void tileToggled(int index);
  void tileOpened(int index);
  void deleteRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void adopt(QPointer<QWidget>& slot, QWidget* widget);
  void placeWidgets();
  void updateScrollBar();
  void askForThumbs();
  void thumbArrived(const QString& path);
  void repaintArrivedThumbs();
  // The tile `key` leads to from the current one, if any.
  std::optional<int> targetOf(int key) const;
  // Tells screen readers that the current tile has the focus.
  void announceCurrent();

  GridSource* source_;
  ThumbLoader& loader_;
  GridMetrics metrics_;
  GridLayout layout_;
  QPointer<QWidget> top_, pinned_;
  std::optional<QRectF> rubberBand_;
  QColor tint_{0, 122, 255};
  std::optional<QPointF> pressAt_;  // content coordinates
  bool dragging_ = false;
  Qt::KeyboardModifiers dragModifiers_, pressModifiers_;
  QTimer spinnerTimer_;
  int spinnerPhase_ = 0;
  bool relayoutQueued_ = false;
  QSet<QString> arrived_;  // thumbnail paths not yet repainted
  QTimer arrivedTimer_;
  QElapsedTimer sincePaint_;
  QRectF askedFor_;  // the band whose thumbnails were last asked for
  std::optional<int> current_;
};

}  // namespace qf::app
