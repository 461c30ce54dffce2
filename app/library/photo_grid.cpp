/*
 * Runs a scrolling grid whose content comes from a GridSource and whose geometry is a GridLayout
 * rebuilt by relayout(), which must run again whenever the source's counts change. Layout
 * rectangles are in content coordinates; subtracting scrollOffset() gives viewport coordinates for
 * painting and child widgets, and toContent() goes the other way for the mouse. A paint draws what
 * is exposed and then asks for thumbnails around the view; arriving images are gathered and
 * repainted together. Mouse and keys move one current tile and emit signals, leaving selection,
 * opening and deletion to the receivers.
 */
#include "app/library/photo_grid.h"

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <cmath>

#include "app/library/photo_grid_accessible.h"

namespace qf::app {

PhotoGrid::PhotoGrid(GridSource* source, ThumbLoader& loader, QWidget* parent)
    : QAbstractScrollArea(parent), source_(source), loader_(loader) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  installGridAccessibility();
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // An always visible bar keeps the viewport's width independent of the content's height, so a new
  // layout cannot change the very width it was computed for.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Moves then arrive only while a button is held, which is all that dragging needs.
  viewport()->setMouseTracking(false);
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(40);
  connect(&loader_, &ThumbLoader::loaded, this, &PhotoGrid::thumbArrived);
  arrivedTimer_.setSingleShot(true);
  arrivedTimer_.setObjectName("thumbRepaintTimer");  // named for the scrolling benchmark
  arrivedTimer_.setTimerType(Qt::PreciseTimer);  // a coarse one may fire early
  connect(&arrivedTimer_, &QTimer::timeout, this, &PhotoGrid::repaintArrivedThumbs);
  spinnerTimer_.setInterval(80);
  connect(&spinnerTimer_, &QTimer::timeout, this, [this] {
    // Twelve steps of 80 ms make one turn in just under a second. Only the spinner's rectangle is
    // updated, so the tiles are not redrawn for it.
    spinnerPhase_ = (spinnerPhase_ + 1) % 12;
    if (auto r = layout_.spinnerRect()) viewport()->update(r->translated(0, -scrollOffset()).toAlignedRect());
  });
}

void PhotoGrid::setMetrics(const GridMetrics& metrics) {
  metrics_ = metrics;
  relayout();
}

// The new widget becomes a child of the viewport. The one it replaces only loses the event filter
// and is neither hidden nor deleted here; null empties the slot.
void PhotoGrid::adopt(QPointer<QWidget>& slot, QWidget* widget) {
  if (slot) slot->removeEventFilter(this);
  slot = widget;
  if (widget) {
    widget->setParent(viewport());
    widget->installEventFilter(this);
    // setParent hides a widget, so it has to be shown again.
    widget->show();
  }
  // A newly added child is stacked on top, so the bar is raised to stay above the top block.
  if (pinned_) pinned_->raise();
  relayout();
}

void PhotoGrid::setTopWidget(QWidget* widget) { adopt(top_, widget); }
void PhotoGrid::setPinnedWidget(QWidget* widget) { adopt(pinned_, widget); }

bool PhotoGrid::eventFilter(QObject* watched, QEvent* event) {
  // A widget of the block or the bar changed its size: lay out again, once.
  if ((watched == top_ || watched == pinned_) && event->type() == QEvent::LayoutRequest && !relayoutQueued_) {
    // The flag folds a burst of requests into one relayout, queued so that it runs after the
    // present events are handled. The event itself is still passed on.
    relayoutQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          relayoutQueued_ = false;
          relayout();
        },
        Qt::QueuedConnection);
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

void PhotoGrid::relayout() {
  GridLayoutInput in;
  in.width = viewport()->width();
  in.metrics = metrics_;
  // A viewport narrower than its two paddings gives 0, not a negative width.
  const int inner = std::max(0, int(in.width - 2 * metrics_.sidePadding));
  if (top_) {
    in.topBlock = top_->hasHeightForWidth() ? top_->heightForWidth(inner) : top_->sizeHint().height();
    in.topBlock = std::max(in.topBlock, double(top_->minimumSizeHint().height()));
  }
  if (pinned_) in.pinnedHeight = pinned_->sizeHint().height();
  if (source_) {
    in.sectionCounts = source_->sectionCounts();
    in.spinner = source_->showsSpinner();
  }
  layout_ = GridLayout(in);
  // The current tile is kept by index, not by photo; it is dropped only when the new layout has no
  // such index.
  if (current_ && *current_ >= layout_.tileCount()) current_.reset();
  // Forgets the last request so that the next paint asks for thumbnails again, even if the view
  // has not moved.
  askedFor_ = {};
  // Follows the new layout_ because it reads the content height, and precedes placeWidgets because
  // a shorter range can pull the scroll position back.
  updateScrollBar();
  placeWidgets();
  if (layout_.spinnerRect() && !spinnerTimer_.isActive()) spinnerTimer_.start();
  if (!layout_.spinnerRect()) spinnerTimer_.stop();
  viewport()->update();
}

void PhotoGrid::updateScrollBar() {
  const int page = viewport()->height();
  verticalScrollBar()->setPageStep(page);
  // A content height of 2000.4 with a page of 600 gives a range of 0 to 1401, so rounding never
  // cuts off the last line; content shorter than the page gives 0.
  verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(layout_.contentHeight())) - page));
}

double PhotoGrid::scrollOffset() const { return verticalScrollBar()->value(); }

void PhotoGrid::scrollToContent(double y) { verticalScrollBar()->setValue(int(y)); }

QRectF PhotoGrid::visibleContent() const {
  return QRectF(0, scrollOffset(), viewport()->width(), viewport()->height());
}

QPointF PhotoGrid::toContent(QPoint p) const { return QPointF(p.x(), p.y() + scrollOffset()); }

void PhotoGrid::setRubberBand(std::optional<QRectF> rect) {
  rubberBand_ = rect;
  viewport()->update();
}

void PhotoGrid::setTint(const QColor& tint) {
  tint_ = tint;
  viewport()->update();
}

void PhotoGrid::placeWidgets() {
  const double scroll = scrollOffset();
  if (top_) {
    const QRectF r = layout_.topBlockRect();
    top_->setGeometry(QRectF(r.left(), r.top() - scroll, r.width(), r.height()).toRect());
  }
  if (pinned_) {
    const QRectF r = layout_.pinnedRect();
    // The bar spans the whole viewport width so that tiles pass under it.
    pinned_->setGeometry(QRect(0, int(layout_.pinnedTopAt(scroll) - scroll), viewport()->width(), int(r.height())));
    // The margins keep the bar's own contents in line with the padded tiles although the bar is as
    // wide as the viewport.
    pinned_->setContentsMargins(int(r.left()), 0, int(viewport()->width() - r.right()), 0);
  }
}

void PhotoGrid::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout();
}

void PhotoGrid::scrollContentsBy(int, int) {
  placeWidgets();
  viewport()->update();
}

void PhotoGrid::thumbArrived(const QString& path) {
  arrived_.insert(path);
  // The running timer is not restarted, so a steady stream of arrivals cannot keep putting the
  // repaint off.
  if (arrivedTimer_.isActive()) return;
  // Arrivals in the same turn of the event loop share the timer's zero wait;
  // after a paint, they wait for the rest of its frame.
  const qint64 since = sincePaint_.isValid() ? sincePaint_.elapsed() : kFrameMs;
  // If the last paint was longer ago than a frame, the difference is negative and the wait becomes
  // 0; the same holds before the first paint.
  arrivedTimer_.start(int(std::max<qint64>(0, kFrameMs - since)));
}

void PhotoGrid::repaintArrivedThumbs() {
  if (!source_ || arrived_.isEmpty()) return;
  const double scroll = scrollOffset();
  QRegion dirty;
  for (int i : layout_.tilesIn(visibleContent())) {
    const auto path = source_->thumbPath(i);
    if (path && arrived_.contains(*path)) dirty += layout_.tileRect(i).translated(0, -scroll).toAlignedRect();
  }
  // Paths of tiles out of view are dropped as well, since those tiles are painted afresh when they
  // scroll in.
  arrived_.clear();
  if (!dirty.isEmpty()) viewport()->update(dirty);
}

void PhotoGrid::paintEvent(QPaintEvent* event) {
  sincePaint_.start();
  // A partial paint must leave the list alone, as tiles outside its region may still be waiting
  // for their images.
  if (event->region().contains(viewport()->rect())) {
    // Every visible tile is drawn now, with whatever images have arrived.
    arrived_.clear();
    arrivedTimer_.stop();
  }
  QPainter p(viewport());
  const double scroll = scrollOffset();
  p.translate(0, -scroll);
  const QRectF band = QRectF(event->rect()).translated(0, scroll);
  // Only what the region exposes: a few tiles repainted for their images
  // leave the ones between them alone.
  const QRegion& exposed = event->region();
  // The band is the bounding box of the region, which may consist of separate tiles, so each
  // rectangle is tested against the region itself.
  const auto needed = [&](const QRectF& r) { return exposed.intersects(r.translated(0, -scroll).toAlignedRect()); };
  if (source_) {
    if (const auto range = layout_.sectionsIn(band.top(), band.bottom())) {
      for (int s = range->first; s <= range->second; ++s) {
        const QRectF header = layout_.sections()[s].header;
        if (needed(header)) source_->paintHeader(p, header, s);
      }
      for (int i : layout_.tilesIn(band)) {
        const QRectF tile = layout_.tileRect(i);
        if (needed(tile)) source_->paintTile(p, tile, i);
      }
    }
  }
  if (const auto spin = layout_.spinnerRect(); spin && spin->intersects(visibleContent())) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = spin->center();
    for (int i = 0; i < 12; ++i) {
      QColor colour = palette().color(QPalette::WindowText);
      // The spoke at the phase has alpha 0.15 and the one just behind it 0.85, fading backwards
      // from there. Adding 12 keeps the remainder from going negative.
      colour.setAlphaF(0.15 + 0.7 * (((i - spinnerPhase_ + 12) % 12) / 11.0));
      p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
      const double a = i * M_PI / 6;
      p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * 5, c + QPointF(std::cos(a), std::sin(a)) * 9);
    }
    p.restore();
    // Queued so that a receiver may load items or lay out again without doing so in the middle of
    // a paint. It is sent for every paint that shows the spinner, so receivers must expect
    // repeats.
    QMetaObject::invokeMethod(this, [this] { emit spinnerVisible(); }, Qt::QueuedConnection);
  }
  if (current_ && hasFocus() && *current_ < layout_.tileCount()) {
    // The keyboard's place: an outline around the current tile.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(tint_, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(layout_.tileRect(*current_).adjusted(-3, -3, 3, 3), 8, 8);
    p.restore();
  }
  if (rubberBand_) {
    QColor fill = tint_;
    fill.setAlphaF(0.12);
    p.fillRect(*rubberBand_, fill);
    p.setPen(QPen(tint_, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(*rubberBand_);
  }
  p.end();
  // Comes after the tiles because a source may learn its picture size from painting them, as
  // LibraryGridSource does.
  askForThumbs();
}

void PhotoGrid::askForThumbs() {
  // Only when the visible band moved: the wishes stand until then.
  const QRectF view = visibleContent();
  if (!source_ || view == askedFor_) return;
  askedFor_ = view;
  // What is on screen first, then about a screen below and above.
  QList<int> indices = layout_.tilesIn(view);
  indices += layout_.tilesIn(view.translated(0, view.height()));
  indices += layout_.tilesIn(view.translated(0, -view.height()));
  source_->wantThumbs(indices);
}

void PhotoGrid::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  // Kept in content coordinates, so the start of a drag stays on the same tile when the grid
  // scrolls meanwhile.
  pressAt_ = toContent(event->position().toPoint());
  pressModifiers_ = event->modifiers();
  dragging_ = false;
}

void PhotoGrid::mouseMoveEvent(QMouseEvent* event) {
  if (!pressAt_) return;
  const QPointF now = toContent(event->position().toPoint());
  if (!dragging_) {
    // Shorter movements still count as a click. Once past the threshold, the drag goes on even if
    // the pointer returns to its start.
    if (QLineF(*pressAt_, now).length() < kDragThreshold) return;
    dragging_ = true;
    // The keys held now, or at the press when the event does not say.
    dragModifiers_ = event->modifiers() ? event->modifiers() : pressModifiers_;
  }
  emit dragChanged(*pressAt_, now, dragModifiers_);
}

void PhotoGrid::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressAt_) return QAbstractScrollArea::mouseReleaseEvent(event);
  const QPointF at = *pressAt_;
  pressAt_.reset();
  if (dragging_) {
    dragging_ = false;
    emit dragEnded();
    return;
  }
  // The hit is tested where the button was pressed, not where it was released. A click on a header
  // outside its button ends here and does nothing.
  if (const auto s = layout_.headerAt(at)) {
    const auto button = source_ ? source_->headerButton(layout_.sections()[*s].header, *s) : std::nullopt;
    if (button && button->contains(at)) emit headerButtonClicked(*s);
    return;
  }
  if (const auto i = layout_.tileAt(at)) {
    current_ = *i;
    viewport()->update();
    announceCurrent();
    emit tileClicked(*i, event->modifiers());
  }
}

// --- The keyboard -------------------------------------------------------------

namespace {

bool isGridKey(int key) {
  switch (key) {
    case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
    case Qt::Key_Home: case Qt::Key_End: case Qt::Key_Space: case Qt::Key_Return:
    case Qt::Key_Enter: case Qt::Key_Delete:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Neither scrolls nor emits, and does not check the index; the code that uses current_ compares it
// with the tile count.
void PhotoGrid::setCurrentTile(std::optional<int> index) {
  current_ = index;
  viewport()->update();
}

std::optional<int> PhotoGrid::targetOf(int key) const {
  const int count = layout_.tileCount();
  if (count == 0) return std::nullopt;
  if (!current_ || *current_ >= count) {
    const bool moves = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down ||
                       key == Qt::Key_Home || key == Qt::Key_End;
    if (!moves) return std::nullopt;
    // Without a current tile, End starts at the last tile and the other moving keys start at the
    // first.
    return key == Qt::Key_End ? count - 1 : 0;
  }
  const int at = *current_;
  switch (key) {
    // Clamped at the ends: Left on tile 0 yields 0, which still counts as a move and keeps the key
    // from the base class.
    case Qt::Key_Left: return std::max(0, at - 1);
    case Qt::Key_Right: return std::min(count - 1, at + 1);
    case Qt::Key_Home: return 0;
    case Qt::Key_End: return count - 1;
    case Qt::Key_Up:
    case Qt::Key_Down: {
      // The tile of the next row up or down (a section's last row may be
      // short) whose centre is nearest across.
      const int step = key == Qt::Key_Down ? 1 : -1;
      const QRectF from = layout_.tileRect(at);
      std::optional<int> best;
      std::optional<double> rowTop;
      // Walks tile by tile, skipping the present row and stopping after the next one. With 4
      // columns and a day of 6 tiles, Down from tile 3 compares 4 and 5, stops at 6 and picks 5.
      // In the outermost row nothing is found and the tile stays.
      for (int i = at + step; i >= 0 && i < count; i += step) {
        const QRectF r = layout_.tileRect(i);
        if (qFuzzyCompare(r.top(), from.top())) continue;
        if (rowTop && !qFuzzyCompare(r.top(), *rowTop)) break;
        rowTop = r.top();
        if (!best || std::abs(r.center().x() - from.center().x()) <
                         std::abs(layout_.tileRect(*best).center().x() - from.center().x())) {
          best = i;
        }
      }
      return best.value_or(at);
    }
    default: return std::nullopt;
  }
}

bool PhotoGrid::moveCurrent(int key, Qt::KeyboardModifiers modifiers) {
  const auto target = targetOf(key);
  if (!target) return false;
  current_ = *target;
  scrollToTile(*target);
  viewport()->update();
  announceCurrent();
  emit currentMoved(*target, modifiers);
  return true;
}

void PhotoGrid::scrollToTile(int index) {
  if (index < 0 || index >= layout_.tileCount()) return;
  const QRectF tile = layout_.tileRect(index);
  const double scroll = scrollOffset();
  // The pinned bar covers the top of the view once it sticks there.
  const double covered = layout_.pinnedRect().height() > 0
                             ? layout_.pinnedTopAt(scroll) - scroll + layout_.pinnedRect().height()
                             : 0;
  // With a bar of 40 stuck at scroll 500, top is 540, so a tile starting at 520 counts as hidden
  // although it lies inside the viewport.
  const double top = scroll + std::max(0.0, covered);
  const double bottom = scroll + viewport()->height();
  if (tile.top() < top) {
    // Up to the tile's row; from a day's first row, up to its header too,
    // and from the first day's, to the top.
    const int section = layout_.sectionOf(index);
    const GridSection& s = layout_.sections()[section];
    double want = tile.top() - metrics_.rowSpacing;
    if (index - s.first < layout_.columns()) want = s.header.top() - metrics_.headerAbove;
    if (section == 0 && index - s.first < layout_.columns()) want = 0;
    // Takes off the covered height so that the wanted row ends up below the bar instead of behind
    // it.
    scrollToContent(std::max(0.0, want - std::max(0.0, covered)));
  } else if (tile.bottom() > bottom) {
    // Moves just far enough: a tile ending at 1850 in a view ending at 1800, with a row spacing of
    // 10, scrolls by 60.
    scrollToContent(scroll + (tile.bottom() - bottom) + metrics_.rowSpacing);
  }
}

bool PhotoGrid::event(QEvent* event) {
  // The grid's keys are the grid's while it has focus, before any shortcut
  // of the page around it.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys of the numeric pad carry this modifier and would otherwise not count as plain keys.
    const Qt::KeyboardModifiers held = key->modifiers() & ~(Qt::KeypadModifier);
    if (isGridKey(key->key()) && (held == Qt::NoModifier || held == Qt::ShiftModifier || held == Qt::ControlModifier)) {
      // Accepting the override makes Qt deliver the key to keyPressEvent instead of triggering a
      // shortcut. Combinations such as Ctrl+Shift or Alt are left to the page.
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void PhotoGrid::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Delete) {
    if (key == Qt::Key_Delete) {
      emit deleteRequested();
    } else if (current_ && *current_ < layout_.tileCount()) {
      if (key == Qt::Key_Space) emit tileToggled(*current_);
      else emit tileOpened(*current_);
    }
    // Accepted even when there is no current tile, so these keys do not travel on to a parent
    // widget.
    event->accept();
    return;
  }
  if (moveCurrent(key, event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
    event->accept();
    return;
  }
  // Page Up and Page Down come here and scroll the view, as do the arrows when the grid has no
  // tiles.
  QAbstractScrollArea::keyPressEvent(event);
}

void PhotoGrid::announceCurrent() {
  if (current_ && hasFocus() && QAccessible::isActive()) announceTileFocus(this, *current_);
}

void PhotoGrid::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // The outline of the current tile depends on the focus, so gaining or losing it needs a repaint.
  viewport()->update();
  announceCurrent();
}

void PhotoGrid::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

bool PhotoGrid::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip && source_) {
    auto* help = static_cast<QHelpEvent*>(event);
    const auto i = layout_.tileAt(toContent(help->pos()));
    const QString text = i ? source_->toolTip(*i) : QString();
    if (text.isEmpty()) {
      // Takes down a tip left from another tile when the pointer is over a gap or a header.
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), text, viewport());
    }
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace qf::app
