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
  // Black parts take `colour`; the white marks inside filled icons stay white.
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      int alpha = qAlpha(line[x]);
      if (alpha == 0) continue;
      double light = qGray(line[x]) / 255.0;
      auto mix = [&](int c) { return int(c + (255 - c) * light); };
      line[x] = qRgba(mix(colour.red()), mix(colour.green()), mix(colour.blue()),
                      alpha * colour.alpha() / 255);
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
