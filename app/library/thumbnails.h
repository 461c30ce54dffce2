// Thumbnails of photos and videos: the engine's small JPEGs (at most 512
// pixels on the longest side, in the state directory's "thumbs" folder),
// decoded on a small thread pool into one process-wide in-memory cache keyed
// by path, and drawn with a placeholder until they arrive.
//
// The cache has a byte budget: the least recently used images leave it when a
// new one would pass the budget, so memory stays bounded whatever the size of
// the library. A path whose file is missing or does not decode caches
// nothing and is not read again until forgetFailures() (the library calls it
// on every reload, so thumbnails written later by a backfill show up).
//
// Tiles are at most 180 by 112 points; the shared loader decodes to cover
// twice that, which keeps each image near 0.4 MB.
//
// Thread safety: ThumbCache and ThumbLoader are used on the main thread only;
// the loader's reads and decodes run on its own pool and come back as queued
// calls.
#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPainter>
#include <QSet>
#include <QStringList>
#include <QThreadPool>
#include <QWidget>

#include <deque>
#include <optional>

namespace qf::app {

// Whether `name`'s extension (after its last dot, any case) is a video's:
// mov, mp4, m4v, avi, mts, m2ts, 3gp.
bool isVideoName(const QString& name);

class ThumbCache {
 public:
  // About 750 tiles at 1x (some fifteen screens of the library page) and
  // the three screens the grid asks for at 2x in a window of 1280 by 800,
  // while a library of 100,000 photos stays within 160 MiB in all.
  static constexpr qint64 kDefaultBudget = 48LL * 1024 * 1024;
  explicit ThumbCache(qint64 budgetBytes = kDefaultBudget);

  // The image of `path`, made the most recently used; nullptr when absent.
  const QImage* find(const QString& path);
  bool contains(const QString& path) const { return cache_.contains(path); }
  void remove(const QString& path) { cache_.remove(path); }
  // Adds or replaces the image of `path`, evicting the least recently used
  // images past the budget. An image bigger than the whole budget is not kept.
  void insert(const QString& path, const QImage& image);
  // Bytes held now (rounded to whole KiB per image) and the budget.
  qint64 bytes() const { return cache_.totalCost() * 1024LL; }
  qint64 budget() const { return cache_.maxCost() * 1024LL; }
  int count() const { return int(cache_.count()); }

 private:
  QCache<QString, QImage> cache_;  // cost in KiB
};

// The tile a thumbnail is drawn into: its size in pixels and corner radius.
// A loader given a shape caches the image made for it (scaled to cover, cut
// and rounded) in place of the decoded image: smaller, and drawn as it is.
struct ThumbShape {
  QSize pixels;
  double radius = 0;
};

// The cache key of `path`'s image: the decoded image without a shape, the
// image made for the shape with one.
QString thumbKey(const QString& path, const std::optional<ThumbShape>& shape);

class ThumbLoader : public QObject {
  Q_OBJECT
 public:
  // The application's loader over its one cache.
  static ThumbLoader& shared();

  // Images larger than `decodeBound` in both directions are decoded at the
  // smallest size that still covers it (an empty bound keeps every size).
  ThumbLoader(ThumbCache& cache, int threads, QSize decodeBound = {}, QObject* parent = nullptr);
  ~ThumbLoader() override;

  ThumbCache& cache() { return cache_; }
  // The cached image of `path` (no disk access); nullptr when not loaded.
  const QImage* image(const QString& path, const std::optional<ThumbShape>& shape = std::nullopt) {
    return cache_.find(thumbKey(path, shape));
  }
  // Asks for these paths, the first most urgently: those neither cached, nor
  // being read, nor failed before are queued; earlier wishes not started yet
  // are dropped (the tiles that wanted them have scrolled away).
  void want(const QStringList& paths, const std::optional<ThumbShape>& shape = std::nullopt);
  // Asks for one path ahead of the others, dropping nothing.
  void request(const QString& path, const std::optional<ThumbShape>& shape = std::nullopt);
  // Paths that failed may be read again.
  void forgetFailures();
  // Number of reads queued or running.
  int pending() const;
  // Blocks until nothing is queued or running, then delivers the results.
  void waitForIdle();

 signals:
  // An image for `path` arrived in the cache (in whatever shape was asked).
  void loaded(const QString& path);

 private:
  void startWorkers();
  void work();
  void finished(const QString& path, const QString& key, const QImage& image);

  ThumbCache& cache_;
  const QSize decodeBound_;
  QThreadPool pool_;
  struct Job {
    QString path;
    std::optional<ThumbShape> shape;
    QString key;
  };
  bool wanted(const QString& path, const QString& key) const;  // with mutex_ held

  mutable QMutex mutex_;  // guards queue_, running_ and inFlight_
  std::deque<Job> queue_;
  int running_ = 0;
  QSet<QString> inFlight_;  // keys popped and not yet delivered
  QSet<QString> failed_;    // paths; main thread
};

// Draws the thumbnail of `path` into `frame` with corners of `radius`: a
// backdrop in `secondary` at 12 %, the image scaled to fill (cut to the
// frame) or a "film"/"photo" placeholder, and a play mark on videos whose
// image is shown. Reads only the cache of `loader`: the image made for the
// frame's shape, else the decoded image scaled as it is drawn. Returns
// whether an image was drawn.
bool paintThumb(QPainter& p, const QRectF& frame, const std::optional<QString>& path, const QString& name,
                const QColor& secondary, ThumbLoader& loader, double radius = 0);

// The shape of a frame of `size` points at `dpr` with corners of `radius`.
ThumbShape thumbShape(QSizeF size, qreal dpr, double radius);

// A widget that draws one thumbnail at whatever size it is given, loading it
// through the shared loader when shown.
class LibraryThumb : public QWidget {
  Q_OBJECT
 public:
  LibraryThumb(std::optional<QString> path, QString name, QWidget* parent = nullptr);
  void setPath(std::optional<QString> path);
  bool hasImage() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  std::optional<QString> path_;
  QString name_;
};

}  // namespace qf::app
