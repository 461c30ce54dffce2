/*
 * Renders each requested symbol once and serves later requests from a hash that nothing here
 * trims.
 */
#include "app/library/library_symbols.h"

#include <QHash>

#include "app/pages/symbols.h"

// Outside the namespace because Q_INIT_RESOURCE declares a global function and cannot be used
// inside one.
static void initLibraryIcons() { Q_INIT_RESOURCE(library_icons); }

namespace qf::app {

QPixmap librarySymbol(const QString& name, const QColor& colour, int size) {
  static const bool loaded = (initLibraryIcons(), true);
  (void)loaded;
  static QHash<QString, QPixmap> drawn;
  const QString key = name + '|' + QString::number(colour.rgba()) + '|' + QString::number(size);
  auto it = drawn.constFind(key);
  if (it != drawn.constEnd()) return *it;
  const QPixmap pixmap = symbolPixmap(name, colour, size);
  drawn.insert(key, pixmap);
  return pixmap;
}

}  // namespace qf::app
