#include "app/pages/gradient_label.h"

#include <QLinearGradient>
#include <QPainter>

namespace qf::app {

GradientLabel::GradientLabel(const ThemeManager& themes, const QString& text, QWidget* parent)
    : QLabel(text, parent), themes_(themes) {
  setWordWrap(true);
}

void GradientLabel::paintEvent(QPaintEvent*) {
  Theme t = themes_.theme();
  QRectF r = contentsRect();
  QLinearGradient g(r.left() + t.gradientStart.x() * r.width(), r.top() + t.gradientStart.y() * r.height(),
                    r.left() + t.gradientEnd.x() * r.width(), r.top() + t.gradientEnd.y() * r.height());
  g.setColorAt(0, t.gradientFrom);
  g.setColorAt(1, t.gradientTo);
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font());
  p.setPen(QPen(QBrush(g), 1));
  p.drawText(r, int(alignment()) | Qt::TextWordWrap, text());
}

}  // namespace qf::app
