// The window backdrop of the current theme (a base colour with two glows, or
// a faint square grid) and the grid's geometry. Takes no clicks of its own:
// it is the background widget pages sit on.
#pragma once

#include <QLineF>
#include <QList>
#include <QWidget>

#include "app/pages/theme.h"

namespace qf::app {

// The grid's lines for a `width` × `height` area: vertical lines at x = 0,
// step, 2·step … while x ≤ width, then horizontal lines likewise. Nothing
// for a negative extent.
QList<QLineF> gridLines(double width, double height, double step = 44);

// Paints `theme`'s backdrop over `rect`.
void paintBackdrop(QPainter& painter, const QRect& rect, const Theme& theme);

class Backdrop : public QWidget {
 public:
  Backdrop(const ThemeManager& themes, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  const ThemeManager& themes_;
};

}  // namespace qf::app
