/*
 * Draws wrapped text in the theme's gradient and shrinks it when a single word is wider than the
 * label. Resizing picks the font size, and painting then uses that font with a gradient pen in
 * place of QLabel's own drawing. The theme is read at each paint; the theme manager is held by
 * reference and must outlive the label.
 */
#include "app/pages/gradient_label.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace qf::app {

namespace {

// Sizes tried between the full size and half of it.
constexpr double kStep = 0.5;

QFont atSize(QFont font, double points) {
  font.setPointSizeF(points);
  return font;
}

// Wrapping can break between words but not inside one, so the widest word decides whether a size
// fits. Empty text gives 0.
int widestWord(const QString& text, const QFont& font) {
  const QFontMetrics fm(font);
  int widest = 0;
  for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) widest = std::max(widest, fm.horizontalAdvance(word));
  return widest;
}

}  // namespace

GradientLabel::GradientLabel(const ThemeManager& themes, const QString& text, const QFont& font, QWidget* parent)
    : QLabel(text, parent), themes_(themes), full_(font) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setFont(font);
}

QSize GradientLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  // The width is that of the widest word at half size, the smallest the text may become; the
  // height is one line at the current size.
  return {widestWord(text(), atSize(full_, full_.pointSizeF() / 2)) + m.left() + m.right(),
          QFontMetrics(font()).height() + m.top() + m.bottom()};
}

void GradientLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  const int room = contentsRect().width();
  // Starts from the full size each time, so a label made wider gets its larger text back. At 30
  // points the search stops at 15, even if the word is still too wide.
  double points = full_.pointSizeF();
  while (points - kStep >= full_.pointSizeF() / 2 && widestWord(text(), atSize(full_, points)) > room) points -= kStep;
  if (font().pointSizeF() != points) setFont(atSize(full_, points));
}

void GradientLabel::paintEvent(QPaintEvent*) {
  Theme t = themes_.theme();
  QRectF r = contentsRect();
  // The theme gives the gradient's ends as fractions of the label. In a label 200 wide, an x of
  // 0.25 lies 50 from its left edge.
  QLinearGradient g(r.left() + t.gradientStart.x() * r.width(), r.top() + t.gradientStart.y() * r.height(),
                    r.left() + t.gradientEnd.x() * r.width(), r.top() + t.gradientEnd.y() * r.height());
  g.setColorAt(0, t.gradientFrom);
  g.setColorAt(1, t.gradientTo);
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font());
  // Text is drawn with the pen, so a pen made from the gradient brush is what colours the letters.
  p.setPen(QPen(QBrush(g), 1));
  p.drawText(r, int(alignment()) | Qt::TextWordWrap, text());
}

}  // namespace qf::app
