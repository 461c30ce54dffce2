// Symbol images by name ("checkmark.shield", "sdcard" …), drawn from the SVG
// icons bundled with the application and tinted with a colour.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QString>

namespace qf::app {

// Marks a symbol name in the sources so that a test can find every name used.
constexpr const char* sym(const char* name) { return name; }

// Whether a bundled icon exists for `name`.
bool hasSymbol(const QString& name);

// `name`'s icon as a `size`-point square in `colour`, the marks inside a
// filled icon cut out (transparent); an empty pixmap for an unknown name.
QPixmap symbolPixmap(const QString& name, const QColor& colour, int size, qreal devicePixelRatio = 2);

// A label showing a symbol.
QLabel* symbolLabel(const QString& name, const QColor& colour, int size, QWidget* parent = nullptr);

}  // namespace qf::app
