/*
 * Presents a PhotoGrid to Qt's accessibility framework as a list whose tiles are list items. A
 * factory makes the list interface for a grid, and that makes a tile's interface when it is first
 * asked for and keeps its registration id. Tile interfaces store just the grid and an index, so
 * name, state and position are read afresh from the grid and its source at each query. The factory
 * has to be installed before a grid's interface is first queried; a grid answered by some other
 * interface gets no focus announcements.
 */
#include "app/library/photo_grid_accessible.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

#include "app/library/photo_grid.h"

namespace qf::app {
namespace {

class TileInterface : public QAccessibleInterface {
 public:
  TileInterface(PhotoGrid* grid, int index) : grid_(grid), index_(index) {}

  int index() const { return index_; }

  // An interface stands for a position, not for a photo: after the layout shrinks, an index past
  // its end turns invalid, and the other members check this before they touch the source.
  bool isValid() const override { return grid_ && grid_->source() && index_ < grid_->gridLayout().tileCount(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(grid_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    if (t == QAccessible::Name) return grid_->source()->accessibleName(index_);
    if (t == QAccessible::Description) return grid_->source()->toolTip(index_);
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}

  QRect rect() const override {
    if (!isValid()) return {};
    // Layout rectangles are in content coordinates: a tile at y 1000 with the grid scrolled to 900
    // lies 100 below the viewport's top edge.
    const QRect inView =
        grid_->gridLayout().tileRect(index_).translated(0, -grid_->scrollOffset()).toAlignedRect();
    return QRect(grid_->viewport()->mapToGlobal(inView.topLeft()), inView.size());
  }

  QAccessible::Role role() const override { return QAccessible::ListItem; }

  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    s.focusable = true;
    s.selectable = true;
    s.multiSelectable = true;
    s.selected = grid_->source()->isSelected(index_);
    s.focused = grid_->hasFocus() && grid_->currentTile() == index_;
    s.offscreen = !grid_->visibleContent().intersects(grid_->gridLayout().tileRect(index_));
    return s;
  }

 private:
  // Turns null when the grid is destroyed, which makes an interface that a client still holds
  // invalid rather than dangling.
  QPointer<PhotoGrid> grid_;
  int index_;
};

class GridInterface : public QAccessibleWidget {
 public:
  explicit GridInterface(PhotoGrid* grid) : QAccessibleWidget(grid, QAccessible::List) {}
  ~GridInterface() override {
    // Tiles have no QObject whose end would remove them, so the list unregisters and deletes them
    // itself.
    for (QAccessible::Id id : std::as_const(tiles_)) QAccessible::deleteAccessibleInterface(id);
  }

  PhotoGrid* grid() const { return static_cast<PhotoGrid*>(widget()); }

  // The interface of tile `index`, made and registered on first use.
  QAccessibleInterface* tile(int index) const {
    if (index < 0 || index >= grid()->gridLayout().tileCount()) return nullptr;
    // A tile asked for again gives the same registered interface, so its id stays stable for
    // screen readers.
    if (const auto found = tiles_.constFind(index); found != tiles_.constEnd()) {
      return QAccessible::accessibleInterface(*found);
    }
    auto* made = new TileInterface(grid(), index);
    tiles_.insert(index, QAccessible::registerAccessibleInterface(made));
    return made;
  }

  int childCount() const override {
    return QAccessibleWidget::childCount() + grid()->gridLayout().tileCount();
  }
  QAccessibleInterface* child(int i) const override {
    const int widgets = QAccessibleWidget::childCount();
    // Child widgets come first: with one widget, child 5 is tile 4, and indexOfChild turns tile 4
    // back into 5.
    return i < widgets ? QAccessibleWidget::child(i) : tile(i - widgets);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (const auto* t = dynamic_cast<const TileInterface*>(child)) return QAccessibleWidget::childCount() + t->index();
    return QAccessibleWidget::indexOfChild(child);
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint inView = grid()->viewport()->mapFromGlobal(QPoint(x, y));
    if (grid()->viewport()->rect().contains(inView)) {
      // Tiles are tried before widgets, because the viewport is itself a child widget and would
      // otherwise answer for every point on it.
      if (const auto i = grid()->gridLayout().tileAt(grid()->toContent(inView))) return tile(*i);
    }
    return QAccessibleWidget::childAt(x, y);
  }
  QAccessibleInterface* focusChild() const override {
    const auto current = grid()->currentTile();
    if (grid()->hasFocus() && current) return tile(*current);
    return QAccessibleWidget::focusChild();
  }

 private:
  // Mutable because the const lookups fill it; entries stay until the destructor, even for indices
  // the layout no longer has.
  mutable QHash<int, QAccessible::Id> tiles_;
};

QAccessibleInterface* gridFactory(const QString& key, QObject* object) {
  // Qt offers an object's class name and then those of its base classes, so a subclass of
  // PhotoGrid is matched too.
  if (key != QLatin1String(PhotoGrid::staticMetaObject.className())) return nullptr;
  auto* grid = qobject_cast<PhotoGrid*>(object);
  return grid ? new GridInterface(grid) : nullptr;
}

}  // namespace

void installGridAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(gridFactory);
    return true;
  }();
  (void)installed;
}

void announceTileFocus(PhotoGrid* grid, int index) {
  auto* list = dynamic_cast<GridInterface*>(QAccessible::queryAccessibleInterface(grid));
  QAccessibleInterface* tile = list ? list->tile(index) : nullptr;
  if (!tile) return;
  QAccessibleEvent event(tile, QAccessible::Focus);
  QAccessible::updateAccessibility(&event);
}

}  // namespace qf::app
