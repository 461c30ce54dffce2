#include "app/library/thumbnails.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutexLocker>
#include <QPainterPath>

#include "app/library/library_symbols.h"

namespace qf::app {

bool isVideoName(const QString& name) {
  static const QSet<QString> videos{"mov", "mp4", "m4v", "avi", "mts", "m2ts", "3gp"};
  const qsizetype dot = name.lastIndexOf('.');
  if (dot < 0) return false;
  return videos.contains(name.mid(dot + 1).toLower());
}

// --- cache -------------------------------------------------------------------

ThumbCache::ThumbCache(qint64 budgetBytes) : cache_(qMax<qint64>(1, budgetBytes / 1024)) {}

const QImage* ThumbCache::find(const QString& path) { return cache_.object(path); }

void ThumbCache::insert(const QString& path, const QImage& image) {
  const qint64 cost = qMax<qint64>(1, (image.sizeInBytes() + 1023) / 1024);
  cache_.insert(path, new QImage(image), cost);  // refused (and freed) when over the whole budget
}

// --- loader ------------------------------------------------------------------

ThumbLoader& ThumbLoader::shared() {
  // Never destroyed: reads may still run while the process exits.
  static ThumbCache* cache = new ThumbCache();
  static ThumbLoader* loader = new ThumbLoader(*cache, 3);
  return *loader;
}

ThumbLoader::ThumbLoader(ThumbCache& cache, int threads, QObject* parent) : QObject(parent), cache_(cache) {
  pool_.setMaxThreadCount(qMax(1, threads));
}

ThumbLoader::~ThumbLoader() {
  {
    QMutexLocker lock(&mutex_);
    queue_.clear();
  }
  pool_.waitForDone();
}

bool ThumbLoader::wanted(const QString& path) const {
  return !path.isEmpty() && !inFlight_.contains(path) && !failed_.contains(path) && !cache_.contains(path);
}

void ThumbLoader::want(const QStringList& paths) {
  {
    QMutexLocker lock(&mutex_);
    queue_.clear();
    QSet<QString> queued;
    for (const QString& path : paths) {
      if (!wanted(path) || queued.contains(path)) continue;
      queued.insert(path);
      queue_.push_back(path);
    }
  }
  startWorkers();
}

void ThumbLoader::request(const QString& path) {
  {
    QMutexLocker lock(&mutex_);
    if (!wanted(path)) return;
    std::erase(queue_, path);
    queue_.push_front(path);
  }
  startWorkers();
}

void ThumbLoader::forgetFailures() { failed_.clear(); }

int ThumbLoader::pending() const {
  QMutexLocker lock(&mutex_);
  return int(queue_.size()) + int(inFlight_.size()) + running_;
}

void ThumbLoader::startWorkers() {
  QMutexLocker lock(&mutex_);
  while (running_ < pool_.maxThreadCount() && int(queue_.size()) > running_) {
    ++running_;
    pool_.start([this] { work(); });
  }
}

void ThumbLoader::work() {
  for (;;) {
    QString path;
    {
      QMutexLocker lock(&mutex_);
      if (queue_.empty()) {
        --running_;
        return;
      }
      path = queue_.front();
      queue_.pop_front();
      inFlight_.insert(path);
    }
    QImage image;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
      QImageReader reader(&file);
      reader.setAutoTransform(true);
      image = reader.read();
      if (!image.isNull()) image = image.convertToFormat(QImage::Format_RGB32);
    }
    QMetaObject::invokeMethod(this, [this, path, image] { finished(path, image); }, Qt::QueuedConnection);
  }
}

void ThumbLoader::finished(const QString& path, const QImage& image) {
  {
    QMutexLocker lock(&mutex_);
    inFlight_.remove(path);
  }
  if (image.isNull()) {
    failed_.insert(path);
    return;
  }
  cache_.insert(path, image);
  emit loaded(path);
}

void ThumbLoader::waitForIdle() {
  while (pending() > 0) {
    pool_.waitForDone(20);
    QCoreApplication::processEvents();
  }
}

// --- drawing -------------------------------------------------------------------

bool paintThumb(QPainter& p, const QRectF& frame, const std::optional<QString>& path, const QString& name,
                const QColor& secondary, ThumbLoader& loader) {
  p.save();
  p.setClipRect(frame, Qt::IntersectClip);
  QColor backdrop = secondary;
  backdrop.setAlphaF(backdrop.alphaF() * 0.12);
  p.fillRect(frame, backdrop);
  const bool video = isVideoName(name);
  const QImage* image = path ? loader.image(*path) : nullptr;
  if (image && !image->isNull()) {
    // Scale to fill, keeping the aspect ratio; the overflow is cut off.
    const QSizeF size = QSizeF(image->size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(),
                        size.height());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, *image);
    if (video) {
      const double d = 22;
      const QRectF disc(frame.right() - 5 - d, frame.bottom() - 5 - d, d, d);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 115));
      p.drawEllipse(disc);
      QPainterPath triangle;
      const QPointF c = disc.center();
      triangle.moveTo(c.x() - d * 0.16, c.y() - d * 0.24);
      triangle.lineTo(c.x() + d * 0.26, c.y());
      triangle.lineTo(c.x() - d * 0.16, c.y() + d * 0.24);
      triangle.closeSubpath();
      p.setBrush(Qt::white);
      p.drawPath(triangle);
    }
  } else {
    const int size = 22;
    const QPixmap symbol = librarySymbol(video ? "film" : "photo", secondary, size);
    p.drawPixmap(QPointF(frame.center().x() - size / 2.0, frame.center().y() - size / 2.0), symbol);
  }
  p.restore();
  return image != nullptr;
}

LibraryThumb::LibraryThumb(std::optional<QString> path, QString name, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), name_(std::move(name)) {
  connect(&ThumbLoader::shared(), &ThumbLoader::loaded, this, [this](const QString& loaded) {
    if (path_ && *path_ == loaded) update();
  });
}

void LibraryThumb::setPath(std::optional<QString> path) {
  if (path == path_) return;
  path_ = std::move(path);
  if (isVisible() && path_) ThumbLoader::shared().request(*path_);
  update();
}

bool LibraryThumb::hasImage() const { return path_ && ThumbLoader::shared().cache().contains(*path_); }

void LibraryThumb::showEvent(QShowEvent*) {
  if (path_) ThumbLoader::shared().request(*path_);
}

void LibraryThumb::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintThumb(p, rect(), path_, name_, palette().color(QPalette::WindowText), ThumbLoader::shared());
}

}  // namespace qf::app
