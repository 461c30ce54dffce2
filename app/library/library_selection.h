// Choosing photos on the library page: clicks with Shift and Command
// (Control on Linux), the rubber band, select all, a day's Select/Deselect
// and stepping a single selection with the arrow keys. Pure functions over
// the page's selection state and the store's items, so that the rules are
// testable without a window.
//
// Main thread (plain values).
#pragma once

#include <QHash>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <span>

#include "app/library/library_records.h"

namespace qf::app {

struct LibrarySelection {
  QSet<QString> selected;
  std::optional<int> anchor;          // position of the last plain or Command click
  std::optional<QRectF> dragRect;     // the rubber band, during a drag
  std::optional<QSet<QString>> dragBase;  // the selection a drag started from
};

struct ClickModifiers {
  bool shift = false;
  bool command = false;
};

// A click on the photo `key`: Shift with a usable anchor adds the range
// between them; else Command toggles it; else it alone is selected.
void clickTile(LibrarySelection& s, const QList<LibraryItem>& items, const QHash<QString, int>& index,
               const QString& key, ClickModifiers mods);

// One change of a drag from `start` to `current`. `firstTileTop` is the top
// of the first tile row (none: no tiles, nothing happens); a drag starting
// more than 12 points above it selects nothing. `keysIn` gives the keys of
// the tiles a rectangle meets. The first change fixes the base: the
// selection when Shift or Command is held, else nothing.
void dragTo(LibrarySelection& s, QPointF start, QPointF current, ClickModifiers modsAtStart,
            std::optional<double> firstTileTop, const std::function<QSet<QString>(const QRectF&)>& keysIn);
void endDrag(LibrarySelection& s);

// Moves a single selection by `d`; with nothing selected, selects the first
// photo. True when the new position is among the last five loaded (the
// caller then loads more).
bool step(LibrarySelection& s, const QList<LibraryItem>& items, const QHash<QString, int>& index, int d);

// Every key of `items`.
QSet<QString> allKeys(std::span<const LibraryItem> items);
// "Select" adds the keys of a day's items, "Deselect" (all of them selected)
// removes them.
void toggleDay(LibrarySelection& s, std::span<const LibraryItem> dayItems);

}  // namespace qf::app
