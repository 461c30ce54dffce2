/*
 * Draws a themed card behind its contents and gives callers a layout to fill. The constructor
 * widens the right and bottom margins by the strip that paintEvent() leaves free for the shadow,
 * so both must use the same room. The card reads the theme at each paint, while the title keeps
 * the font and colour it was built with.
 */
#include "app/pages/section_box.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace qf::app {

namespace {
// Room on the right and below for the hard brutalist shadow.
constexpr int kShadowRoom = 6;
}  // namespace

SectionBox::SectionBox(const ThemeManager& themes, const QString& title, int spacing, QWidget* parent)
    : QWidget(parent), themes_(themes) {
  Theme t = themes.theme();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 16, 16 + kShadowRoom, 16 + kShadowRoom);
  outer->setSpacing(9);
  if (!title.isEmpty()) {
    auto* label = new QLabel(title.toUpper());
    label->setObjectName("sectionTitle");
    QFont f = themeFont(FontDesign::monospaced, 11, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, t.faint);
    label->setPalette(pal);
    outer->addWidget(label);
  }
  body_ = new QVBoxLayout;
  body_->setSpacing(spacing);
  outer->addLayout(body_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SectionBox::paintEvent(QPaintEvent*) {
  Theme t = themes_.theme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF box = QRectF(rect()).adjusted(0, 0, -kShadowRoom, -kShadowRoom);
  QPainterPath shape;
  shape.addRoundedRect(box, t.cardRadius, t.cardRadius);
  if (t.cardShadow.alpha() > 0) {
    QPainterPath shadow = shape.translated(t.cardShadowOffset, t.cardShadowY);
    if (t.cardShadowRadius > 0) {
      // A soft shadow: a few widening, fading outlines under the box.
      for (int i = 3; i >= 1; --i) {
        QColor c = t.cardShadow;
        // With i at 3 the outline has the full shadow radius and a third of the opacity; at 1 it
        // is the reverse. The widest goes first, so the stronger ones lie on top.
        c.setAlphaF(c.alphaF() / i);
        p.setPen(QPen(c, t.cardShadowRadius * i / 3.0));
        p.setBrush(c);
        p.drawPath(shadow);
      }
    } else {
      p.fillPath(shadow, t.cardShadow);
    }
  }
  p.fillPath(shape, t.cardFill);
  // A pen is centred on its path, so a border of 2 is moved in by 1 to stay within the card.
  double inset = t.borderWidth / 2;
  QPainterPath border;
  border.addRoundedRect(box.adjusted(inset, inset, -inset, -inset), t.cardRadius, t.cardRadius);
  p.setPen(QPen(t.hairline, t.borderWidth));
  p.setBrush(Qt::NoBrush);
  p.drawPath(border);
}

}  // namespace qf::app
