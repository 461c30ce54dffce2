#include "app/pages/symbols.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

static void initSymbolResources() { Q_INIT_RESOURCE(icons); }

namespace qf::app {

namespace {

QString resourcePath(const QString& name) {
  static const bool loaded = (initSymbolResources(), true);
  (void)loaded;
  return ":/symbols/" + name + ".svg";
}

}  // namespace

bool hasSymbol(const QString& name) { return !name.isEmpty() && QFile::exists(resourcePath(name)); }

QPixmap symbolPixmap(const QString& name, const QColor& colour, int size, qreal dpr) {
  if (!hasSymbol(name)) return {};
  QSvgRenderer renderer(resourcePath(name));
  QImage image(QSize(size, size) * dpr, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p);
  }
  // Black parts take `colour`; the white marks inside filled icons are cut
  // out, so they show what lies beneath. A white mark would vanish in a
  // light colour (a pale grey dot on a dark page); a cut-out stands against
  // the symbol in any colour, on any page.
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int alpha = qAlpha(line[x]);
      if (alpha == 0) continue;
      const double dark = 1 - qGray(line[x]) / 255.0;
      line[x] = qRgba(colour.red(), colour.green(), colour.blue(), int(alpha * dark * colour.alpha() / 255));
    }
  }
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setDevicePixelRatio(dpr);
  return pixmap;
}

QLabel* symbolLabel(const QString& name, const QColor& colour, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName("symbol:" + name);
  label->setPixmap(symbolPixmap(name, colour, size));
  label->setFixedSize(size, size);
  return label;
}

}  // namespace qf::app
