/*
 * Applies clicks, drags and arrow-key steps to a LibrarySelection in place. Selected photos are
 * held as keys but the anchor as a position, so index must map each key to its place in the items
 * passed with it. A drag is a series of dragTo calls closed by endDrag, which drops the base so
 * that the next drag takes its own.
 */
#include "app/library/library_selection.h"

#include <algorithm>
#include <cmath>

namespace qf::app {

void clickTile(LibrarySelection& s, const QList<LibraryItem>& items, const QHash<QString, int>& index,
               const QString& key, ClickModifiers mods) {
  const auto it = index.constFind(key);
  if (it == index.constEnd()) return;
  const int i = *it;
  if (mods.shift && s.anchor && *s.anchor < items.size()) {
    const int lo = std::min(*s.anchor, i), hi = std::max(*s.anchor, i);
    for (int p = lo; p <= hi; ++p) s.selected.insert(items[p].key);
    // Leaves the anchor alone: with anchor 2, a Shift click on 5 adds 2 to 5, and one on 0 then
    // adds 0 to 2.
    return;
  }
  if (mods.command) {
    if (!s.selected.remove(key)) s.selected.insert(key);
  } else {
    s.selected = {key};
  }
  s.anchor = i;
}

void dragTo(LibrarySelection& s, QPointF start, QPointF current, ClickModifiers modsAtStart,
            std::optional<double> firstTileTop, const std::function<QSet<QString>(const QRectF&)>& keysIn) {
  if (!firstTileTop) return;
  if (start.y() < *firstTileTop - 12) return;  // began in the header area
  if (!s.dragBase) s.dragBase = (modsAtStart.shift || modsAtStart.command) ? s.selected : QSet<QString>{};
  s.dragRect = QRectF(std::min(start.x(), current.x()), std::min(start.y(), current.y()),
                      std::abs(current.x() - start.x()), std::abs(current.y() - start.y()));
  // Starts from the base each time, so tiles the band has left drop out again unless the base held
  // them.
  s.selected = *s.dragBase | keysIn(*s.dragRect);
}

void endDrag(LibrarySelection& s) {
  s.dragRect.reset();
  s.dragBase.reset();
}

bool step(LibrarySelection& s, const QList<LibraryItem>& items, const QHash<QString, int>& index, int d) {
  const int n = int(items.size());
  if (s.selected.size() == 1) {
    const auto it = index.constFind(*s.selected.constBegin());
    if (it == index.constEnd()) return false;
    const int j = *it + d;
    if (j < 0 || j >= n) return false;
    s.selected = {items[j].key};
    s.anchor = j;
    // With 20 items, true from position 15 on.
    return j >= n - 5;
  }
  if (s.selected.isEmpty() && n > 0) {
    s.selected = {items[0].key};
    s.anchor = 0;
  }
  return false;
}

QSet<QString> allKeys(std::span<const LibraryItem> items) {
  QSet<QString> keys;
  keys.reserve(items.size());
  for (const LibraryItem& item : items) keys.insert(item.key);
  return keys;
}

void toggleDay(LibrarySelection& s, std::span<const LibraryItem> dayItems) {
  const QSet<QString> keys = allKeys(dayItems);
  // An empty day counts as contained, and removing its keys changes nothing.
  if (s.selected.contains(keys)) {
    s.selected -= keys;
  } else {
    s.selected |= keys;
  }
}

}  // namespace qf::app
