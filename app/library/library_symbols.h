// Symbol images for the library browser: the bundled icons (app/pages and
// this folder's own), drawn once per name, colour and size and kept, so that
// painting thousands of tiles does not render SVG again.
// Main thread.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace qf::app {

QPixmap librarySymbol(const QString& name, const QColor& colour, int size);

}  // namespace qf::app
