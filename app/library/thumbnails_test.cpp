/*
 * Tests the video name check, the in-memory image cache and the loader over it, using small
 * solid-colour images and a temporary directory. The loader tests share a fixture: they write
 * files, ask for them with want() and call waitForIdle(), which also delivers the results, so
 * signals and cache can be checked straight after. Painting is tested on an off-screen image.
 */
#include "app/library/thumbnails.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qf::app {
namespace {

QImage solid(int w, int h, QColor colour) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

TEST(Thumbnails, VideoNamesByExtensionInAnyCase) {
  for (const char* name : {"clip.mov", "CLIP.MOV", "a.b.Mp4", "x.m4v", "x.avi", "x.MTS", "x.m2ts", "x.3gp"}) {
    EXPECT_TRUE(isVideoName(name)) << name;
  }
  // Only the text after the last dot counts: clip.mov.jpg is a photo, and mov without a dot has no
  // extension.
  for (const char* name : {"IMG_0001.JPG", "mov", "clip.mov.jpg", "noextension", "x.mkv"}) {
    EXPECT_FALSE(isVideoName(name)) << name;
  }
}

TEST(ThumbCache, KeepsWithinItsBudgetDroppingTheLeastRecentlyUsed) {
  // 256 × 256 pixels at 4 bytes each make 262,144 bytes, so the budget below holds exactly three.
  const QImage image = solid(256, 256, Qt::red);  // 256 KiB
  ThumbCache cache(3 * 256 * 1024);
  cache.insert("a", image);
  cache.insert("b", image);
  cache.insert("c", image);
  ASSERT_TRUE(cache.find("a"));  // "a" is now the most recently used
  // The order of last use is now b, c, a; dropping b alone makes room for d, so c stays.
  cache.insert("d", image);
  EXPECT_TRUE(cache.contains("a"));
  EXPECT_FALSE(cache.contains("b"));
  EXPECT_TRUE(cache.contains("c") && cache.contains("d"));
  EXPECT_LE(cache.bytes(), cache.budget());
  // An image bigger than the whole budget is not kept and evicts nothing.
  cache.insert("huge", solid(1024, 1024, Qt::blue));
  EXPECT_FALSE(cache.contains("huge"));
  EXPECT_EQ(cache.count(), 3);
}

class ThumbLoaderTest : public ::testing::Test {
 protected:
  QString write(const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // f closes as it goes out of scope, so the bytes are written out before a caller hands the
    // path to the loader.
    return f.fileName();
  }
  QString jpeg(const QString& name, QColor colour) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(solid(64, 48, colour).save(path, "JPEG"));
    return path;
  }
  // Members are destroyed in reverse order: the loader goes before the cache it refers to, and the
  // directory last.
  QTemporaryDir dir;
  ThumbCache cache{8 * 1024 * 1024};
  ThumbLoader loader{cache, 2};
};

TEST_F(ThumbLoaderTest, LoadsIntoTheCacheAndAnnouncesEachImage) {
  const QString a = jpeg("a.jpg", Qt::red), b = jpeg("b.jpg", Qt::green);
  QSignalSpy spy(&loader, &ThumbLoader::loaded);
  // a is asked for twice but read once, hence two signals.
  loader.want({a, b, a});
  loader.waitForIdle();
  EXPECT_EQ(spy.count(), 2);
  ASSERT_TRUE(loader.image(a));
  EXPECT_EQ(loader.image(a)->size(), QSize(64, 48));
  // Wanting a cached path reads nothing again.
  loader.want({a});
  EXPECT_EQ(loader.pending(), 0);
}

TEST_F(ThumbLoaderTest, MissingOrUndecodableFilesCacheNothingUntilFailuresAreForgotten) {
  const QString missing = dir.filePath("later.jpg");
  const QString garbage = write("garbage.jpg", "not an image");
  QSignalSpy spy(&loader, &ThumbLoader::loaded);
  loader.want({missing, garbage});
  loader.waitForIdle();
  EXPECT_EQ(spy.count(), 0);
  EXPECT_FALSE(cache.contains(missing) || cache.contains(garbage));
  // The engine writes the thumbnail afterwards: not read again until the
  // failures are forgotten.
  jpeg("later.jpg", Qt::blue);
  loader.want({missing});
  EXPECT_EQ(loader.pending(), 0);
  loader.forgetFailures();
  loader.want({missing});
  loader.waitForIdle();
  EXPECT_TRUE(loader.image(missing));
}

TEST_F(ThumbLoaderTest, PaintsThePlaceholderUntilTheImageIsCached) {
  const QString path = jpeg("red.jpg", Qt::red);
  QImage canvas(40, 40, QImage::Format_ARGB32);
  canvas.fill(Qt::white);
  QPainter p(&canvas);
  EXPECT_FALSE(paintThumb(p, QRectF(0, 0, 40, 40), path, "red.jpg", Qt::black, loader));
  loader.want({path});
  loader.waitForIdle();
  EXPECT_TRUE(paintThumb(p, QRectF(0, 0, 40, 40), path, "red.jpg", Qt::black, loader));
  EXPECT_FALSE(paintThumb(p, QRectF(0, 0, 40, 40), std::nullopt, "clip.mov", Qt::black, loader));
  p.end();
  const QColor centre = canvas.pixelColor(20, 20);
  // The white canvas would pass the red check too; it is the low green that shows the image covers
  // the centre.
  EXPECT_GT(centre.red(), 200);
  EXPECT_LT(centre.green(), 60);
}

}  // namespace
}  // namespace qf::app
