/*
 * Paints the window's background from the theme: a base colour under either a grid of thin lines
 * or two soft glows, drawn from the theme current at each paint event.
 */
#include "app/pages/backdrop.h"

#include <QPainter>
#include <QRadialGradient>

namespace qf::app {

QList<QLineF> gridLines(double width, double height, double step) {
  QList<QLineF> lines;
  // A step of 0 or less would never carry the loops past the edge.
  if (step <= 0) return lines;
  for (double x = 0; x <= width; x += step) lines << QLineF(x, 0, x, height);
  for (double y = 0; y <= height; y += step) lines << QLineF(0, y, width, y);
  return lines;
}

namespace {

void glow(QPainter& p, const QRect& r, QPointF centre, const QColor& colour, double radius) {
  QRadialGradient g(centre, radius);
  g.setColorAt(0, colour);
  // The outer stop keeps the hue and loses only its opacity, so the glow fades into the base
  // colour without darkening.
  QColor clear = colour;
  clear.setAlphaF(0);
  g.setColorAt(1, clear);
  p.fillRect(r, g);
}

}  // namespace

void paintBackdrop(QPainter& p, const QRect& r, const Theme& t) {
  p.fillRect(r, t.canvasBase);
  if (t.canvasGrid) {
    p.setPen(QPen(t.gridColor, 1));
    p.drawLines(gridLines(r.width(), r.height()).toVector());
    return;
  }
  glow(p, r, r.topRight(), t.glowA, 660);
  glow(p, r, r.bottomLeft(), t.glowB, 560);
}

Backdrop::Backdrop(const ThemeManager& themes, QWidget* parent) : QWidget(parent), themes_(themes) {
  setAutoFillBackground(false);
}

void Backdrop::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintBackdrop(p, rect(), themes_.theme());
}

}  // namespace qf::app
