#include "app/library/photo_grid.h"

#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace qf::app {
namespace {

// One section of tiles, each showing its own thumbnail file.
class Tiles : public GridSource {
 public:
  explicit Tiles(QStringList paths) : paths_(std::move(paths)) {}
  QList<int> sectionCounts() const override { return {int(paths_.size())}; }
  void paintHeader(QPainter&, const QRectF&, int) override {}
  void paintTile(QPainter&, const QRectF&, int) override {}
  std::optional<QString> thumbPath(int index) const override { return paths_.value(index); }

 private:
  QStringList paths_;
};

// The regions the viewport painted.
class Paints : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) regions << static_cast<QPaintEvent*>(event)->region();
    return false;
  }
  QList<QRegion> regions;
};

TEST(PhotoGrid, ThumbnailsArrivingTogetherRepaintOnlyTheirVisibleTilesOnce) {
  QTemporaryDir dir;
  QStringList paths;
  for (int i = 0; i < 400; ++i) paths << dir.filePath(QString("%1.jpg").arg(i));
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::red);
  ThumbCache cache(8 * 1024 * 1024);
  ThumbLoader loader(cache, 2);
  Tiles tiles(paths);
  PhotoGrid grid(&tiles, loader);
  grid.resize(800, 600);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  QTest::qWait(50);
  const QList<int> visible = grid.gridLayout().tilesIn(grid.visibleContent());
  ASSERT_GE(visible.size(), 8);
  const int offScreen = visible.last() + 200;
  ASSERT_LT(offScreen, paths.size());
  ASSERT_FALSE(grid.visibleContent().intersects(grid.gridLayout().tileRect(offScreen)));

  Paints paints;
  grid.viewport()->installEventFilter(&paints);
  // Three visible tiles and one far below get their images in one go.
  const QList<int> arriving{visible[0], visible[3], visible[7], offScreen};
  QStringList wanted;
  for (int i : arriving) {
    ASSERT_TRUE(image.save(paths[i], "JPEG"));
    wanted << paths[i];
  }
  loader.want(wanted);
  loader.waitForIdle();
  QTest::qWait(3 * PhotoGrid::kFrameMs + 50);

  ASSERT_EQ(paints.regions.size(), 1) << "one repaint for every image that arrived together";
  const QRegion painted = paints.regions[0];
  const double scroll = grid.scrollOffset();
  const auto onScreen = [&](int i) { return grid.gridLayout().tileRect(i).translated(0, -scroll).toAlignedRect(); };
  for (int i : {visible[0], visible[3], visible[7]}) EXPECT_TRUE(painted.contains(onScreen(i))) << i;
  for (int i : {visible[1], visible[2]}) EXPECT_FALSE(painted.intersects(onScreen(i))) << i;

  // An image for a tile nobody sees repaints nothing.
  paints.regions.clear();
  const QString later = paths[offScreen + 1];
  ASSERT_TRUE(image.save(later, "JPEG"));
  loader.want({later});
  loader.waitForIdle();
  QTest::qWait(3 * PhotoGrid::kFrameMs + 50);
  EXPECT_TRUE(paints.regions.isEmpty());
}

}  // namespace
}  // namespace qf::app
