/*
 * Keeps a single line of text inside its width by lowering the font size in half-point steps. The
 * size hints are worked out from the stored full font and not the current one, so shrinking never
 * changes what the label asks of its layout.
 */
#include "app/pages/fitted_label.h"

#include <QFontMetrics>

namespace qf::app {

namespace {
// Sizes tried between the full size and half of it.
constexpr double kStep = 0.5;
}  // namespace

FittedLabel::FittedLabel(const QString& text, const QFont& font, QWidget* parent) : QLabel(text, parent), full_(font) {
  setTextFormat(Qt::PlainText);
  setFont(font);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // A shrunk figure keeps its baseline on the row's.
  setAlignment(Qt::AlignLeft | Qt::AlignBottom);
}

// Measures with a copy of the full font, so the result does not depend on how far the label has
// shrunk already.
int FittedLabel::widthAt(double points) const {
  QFont f = full_;
  f.setPointSizeF(points);
  return QFontMetrics(f).horizontalAdvance(text());
}

QSize FittedLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  return {widthAt(full_.pointSizeF()) + m.left() + m.right(), QFontMetrics(full_).height() + m.top() + m.bottom()};
}

QSize FittedLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  // Half size is the floor of the shrinking, so a layout that respects this width has no need to
  // cut the text.
  return {widthAt(full_.pointSizeF() / 2) + m.left() + m.right(), sizeHint().height()};
}

void FittedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  const int room = contentsRect().width();
  // Each resize starts again from the full size, which lets the text grow back. A 12 point font
  // tries 12, 11.5 and so on down to 6.
  double points = full_.pointSizeF();
  while (points - kStep >= full_.pointSizeF() / 2 && widthAt(points) > room) points -= kStep;
  // The font is set only when the size differs, because setting it asks the layout for another
  // pass.
  if (font().pointSizeF() != points) {
    QFont f = full_;
    f.setPointSizeF(points);
    setFont(f);
  }
}

}  // namespace qf::app
