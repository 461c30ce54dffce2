/*
 * Decodes photo files into small images on pool threads, caches them within a memory budget and
 * paints them into frames. A request puts a job in the queue; a worker takes it, decodes and
 * shapes the image, and posts the result to the loader's own thread, where finished() caches it
 * and emits loaded so that widgets repaint. mutex_ guards the queue, the in-flight keys and the
 * worker count. The cache and the failure list are changed outside that lock, so requests, lookups
 * and forgetFailures() belong on the loader's thread.
 */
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

namespace {

// `image` scaled to cover `size` pixels, centred, cut to it and to corners
// of `radius` pixels.
QImage tileImage(const QImage& image, QSize size, double radius) {
  QImage out(size, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter q(&out);
  q.setRenderHint(QPainter::Antialiasing);
  q.setRenderHint(QPainter::SmoothPixmapTransform);
  if (radius > 0) {
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    q.setClipPath(rounded);
  }
  // Covers the tile: a 400x300 image in a 100x100 tile becomes 133.3x100 and starts at x = -16.7,
  // so both sides lose the same amount.
  const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(size), Qt::KeepAspectRatioByExpanding);
  q.drawImage(QRectF(QPointF((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2), scaled),
              image);
  return out;
}

void paintPlayMark(QPainter& p, const QRectF& frame) {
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

}  // namespace

// A plain decode is keyed by the path alone, a shaped one by path, newline and a text such as
// "200x100r12", so several sizes of one photo can be cached side by side.
QString thumbKey(const QString& path, const std::optional<ThumbShape>& shape) {
  if (!shape) return path;
  return path + QStringLiteral("\n%1x%2r%3").arg(shape->pixels.width()).arg(shape->pixels.height()).arg(shape->radius);
}

ThumbShape thumbShape(QSizeF size, qreal dpr, double radius) { return {(size * dpr).toSize(), radius * dpr}; }

// --- cache -------------------------------------------------------------------

ThumbCache::ThumbCache(qint64 budgetBytes) : cache_(qMax<qint64>(1, budgetBytes / 1024)) {}

const QImage* ThumbCache::find(const QString& path) { return cache_.object(path); }

void ThumbCache::insert(const QString& path, const QImage& image) {
  // Cost is in KiB, the unit of the budget, rounded up: 360x224 at 4 bytes a pixel is 322560
  // bytes, or 315.
  const qint64 cost = qMax<qint64>(1, (image.sizeInBytes() + 1023) / 1024);
  cache_.insert(path, new QImage(image), cost);  // refused (and freed) when over the whole budget
}

// --- loader ------------------------------------------------------------------

ThumbLoader& ThumbLoader::shared() {
  // Never destroyed: reads may still run while the process exits.
  static ThumbCache* cache = new ThumbCache();
  static ThumbLoader* loader = new ThumbLoader(*cache, 3, QSize(360, 224));
  return *loader;
}

ThumbLoader::ThumbLoader(ThumbCache& cache, int threads, QSize decodeBound, QObject* parent)
    : QObject(parent), cache_(cache), decodeBound_(decodeBound) {
  pool_.setMaxThreadCount(qMax(1, threads));
}

// Emptying the queue lets each worker leave after its current job. The lock must be released
// before the wait, because a worker needs it to see the empty queue.
ThumbLoader::~ThumbLoader() {
  {
    QMutexLocker lock(&mutex_);
    queue_.clear();
  }
  pool_.waitForDone();
}

// Call with mutex_ held, for inFlight_. Failures are kept by path, so an unreadable file is
// refused in every shape. Queued jobs are not checked here; the callers handle those.
bool ThumbLoader::wanted(const QString& path, const QString& key) const {
  return !path.isEmpty() && !inFlight_.contains(key) && !failed_.contains(path) && !cache_.contains(key);
}

// Replaces the whole waiting list, so photos no longer asked for are dropped, while jobs already
// being decoded run on.
void ThumbLoader::want(const QStringList& paths, const std::optional<ThumbShape>& shape) {
  {
    QMutexLocker lock(&mutex_);
    queue_.clear();
    QSet<QString> queued;
    for (const QString& path : paths) {
      const QString key = thumbKey(path, shape);
      if (!wanted(path, key) || queued.contains(key)) continue;
      queued.insert(key);
      queue_.push_back({path, shape, key});
    }
  }
  startWorkers();
}

void ThumbLoader::request(const QString& path, const std::optional<ThumbShape>& shape) {
  {
    QMutexLocker lock(&mutex_);
    const QString key = thumbKey(path, shape);
    if (!wanted(path, key)) return;
    // A job already waiting under this key moves to the front instead of running twice.
    std::erase_if(queue_, [&](const Job& j) { return j.key == key; });
    queue_.push_front({path, shape, key});
  }
  startWorkers();
}

void ThumbLoader::forgetFailures() { failed_.clear(); }

// A job being decoded counts twice, once in flight and once through its worker. Zero means the
// queue is empty, the workers have left and finished() has run for each result.
int ThumbLoader::pending() const {
  QMutexLocker lock(&mutex_);
  return int(queue_.size()) + int(inFlight_.size()) + running_;
}

void ThumbLoader::startWorkers() {
  QMutexLocker lock(&mutex_);
  // At most one worker per waiting job: with three threads and two jobs, two start. running_ goes
  // up before the worker runs, so the loop counts it.
  while (running_ < pool_.maxThreadCount() && int(queue_.size()) > running_) {
    ++running_;
    pool_.start([this] { work(); });
  }
}

void ThumbLoader::work() {
  for (;;) {
    Job job;
    {
      QMutexLocker lock(&mutex_);
      // The empty check and the decrement share one lock; otherwise a job queued between them
      // would count on a worker that is leaving.
      if (queue_.empty()) {
        --running_;
        return;
      }
      job = queue_.front();
      queue_.pop_front();
      inFlight_.insert(job.key);
    }
    QImage image;
    QFile file(job.path);
    if (file.open(QIODevice::ReadOnly)) {
      QImageReader reader(&file);
      reader.setAutoTransform(true);
      const QSize full = reader.size();
      // Scales while decoding only when both sides exceed the bound: with 360x224, a 6000x4000
      // photo is read as 360x240, which covers the bound, but a 6000x200 one is read whole.
      if (!decodeBound_.isEmpty() && full.width() > decodeBound_.width() && full.height() > decodeBound_.height()) {
        reader.setScaledSize(full.scaled(decodeBound_, Qt::KeepAspectRatioByExpanding));
      }
      image = reader.read();
      if (!image.isNull()) {
        image = job.shape ? tileImage(image, job.shape->pixels, job.shape->radius)
                          : image.convertToFormat(QImage::Format_RGB32);
      }
    }
    // Posted for failed reads too, with a null image, since finished() is what clears the
    // in-flight key.
    QMetaObject::invokeMethod(
        this, [this, job, image] { finished(job.path, job.key, image); }, Qt::QueuedConnection);
  }
}

void ThumbLoader::finished(const QString& path, const QString& key, const QImage& image) {
  {
    QMutexLocker lock(&mutex_);
    inFlight_.remove(key);
  }
  if (image.isNull()) {
    failed_.insert(path);
    return;
  }
  cache_.insert(key, image);
  emit loaded(path);
}

// Call on the loader's thread: the in-flight keys are cleared by queued finished() calls, which
// run in processEvents(), so waiting for the pool alone would not bring pending() to zero.
void ThumbLoader::waitForIdle() {
  while (pending() > 0) {
    pool_.waitForDone(20);
    QCoreApplication::processEvents();
  }
}

// --- drawing -------------------------------------------------------------------

bool paintThumb(QPainter& p, const QRectF& frame, const std::optional<QString>& path, const QString& name,
                const QColor& secondary, ThumbLoader& loader, double radius) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const bool video = isVideoName(name);
  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  // The image cut for this exact frame, in device pixels, comes first; the plain decode is looked
  // up only without it and is scaled and clipped while painting.
  const QImage* made = path ? loader.image(*path, thumbShape(frame.size(), dpr, radius)) : nullptr;
  const QImage* decoded = path && !made ? loader.image(*path) : nullptr;
  if (!made) {
    // The image made for the frame covers it whole: the backdrop would not show.
    QColor backdrop = secondary;
    backdrop.setAlphaF(backdrop.alphaF() * 0.12);
    p.setPen(Qt::NoPen);
    p.setBrush(backdrop);
    p.drawRoundedRect(frame, radius, radius);
  }
  if (made) {
    p.drawImage(frame, *made);
  } else if (decoded) {
    QPainterPath rounded;
    rounded.addRoundedRect(frame, radius, radius);
    p.setClipPath(rounded, Qt::IntersectClip);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF size = QSizeF(decoded->size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRectF(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(),
                       size.height()),
                *decoded);
    p.setClipping(false);
  }
  const bool drawn = made || decoded;
  if (drawn) {
    if (video) paintPlayMark(p, frame);
  } else {
    const int size = 22;
    const QPixmap symbol = librarySymbol(video ? "film" : "photo", secondary, size);
    p.drawPixmap(QPointF(frame.center().x() - size / 2.0, frame.center().y() - size / 2.0), symbol);
  }
  p.restore();
  return drawn;
}

LibraryThumb::LibraryThumb(std::optional<QString> path, QString name, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), name_(std::move(name)) {
  connect(&ThumbLoader::shared(), &ThumbLoader::loaded, this, [this](const QString& loaded) {
    if (path_ && *path_ == loaded) update();
  });
}

// A hidden widget asks for nothing here; showEvent() requests the path when it appears.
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
