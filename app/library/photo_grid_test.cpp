/*
 * Tests PhotoGrid from outside, in real windows: which parts of the viewport it repaints when
 * thumbnails arrive, how keys move and report the current tile, and what screen readers are told.
 * Small GridSource classes supply the tiles, while an event filter and a signal recorder log what
 * the grid does. The keyboard and accessibility tests share a fixture that shows an active,
 * focused grid of three columns, on which their expected indices depend.
 */
#include "app/library/photo_grid.h"

#include <QAccessible>
#include <QApplication>
#include <QPaintEvent>
#include <QPushButton>
#include <QVBoxLayout>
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
    // The region is kept rather than its bounding rectangle, so that gaps between separately
    // repainted tiles can be checked.
    if (event->type() == QEvent::Paint) regions << static_cast<QPaintEvent*>(event)->region();
    // The event goes on to the viewport, which still paints as usual.
    return false;
  }
  QList<QRegion> regions;
};

TEST(PhotoGrid, ThumbnailsArrivingTogetherRepaintOnlyTheirVisibleTilesOnce) {
  QTemporaryDir dir;
  QStringList paths;
  // Just the names for now: no file exists until the test saves an image there, so no thumbnail
  // can arrive early.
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
  // Lets the first paints finish before the filter is installed, as a late one would be counted
  // with the single repaint expected below.
  QTest::qWait(50);
  const QList<int> visible = grid.gridLayout().tilesIn(grid.visibleContent());
  // Indices up to visible[7] are used below.
  ASSERT_GE(visible.size(), 8);
  // With 30 tiles visible, the last being 29, this is tile 229; the next two checks make sure it
  // exists and is out of view.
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
  // The test asks the loader itself, because Tiles keeps the default wantThumbs, which requests
  // nothing.
  loader.want(wanted);
  loader.waitForIdle();
  // 3 * 17 + 50 = 101 ms, long enough for the gathered repaint and for a mistaken second one to
  // show up.
  QTest::qWait(3 * PhotoGrid::kFrameMs + 50);

  ASSERT_EQ(paints.regions.size(), 1) << "one repaint for every image that arrived together";
  const QRegion painted = paints.regions[0];
  const double scroll = grid.scrollOffset();
  // Paint regions are in viewport coordinates, so the content rectangle is moved up by the scroll
  // offset.
  const auto onScreen = [&](int i) { return grid.gridLayout().tileRect(i).translated(0, -scroll).toAlignedRect(); };
  for (int i : {visible[0], visible[3], visible[7]}) EXPECT_TRUE(painted.contains(onScreen(i))) << i;
  // These neighbours got no image; a repaint of the whole viewport would fail here.
  for (int i : {visible[1], visible[2]}) EXPECT_FALSE(painted.intersects(onScreen(i))) << i;

  // An image for a tile nobody sees repaints nothing.
  paints.regions.clear();
  // A path not requested before, so that its image is a new arrival.
  const QString later = paths[offScreen + 1];
  ASSERT_TRUE(image.save(later, "JPEG"));
  loader.want({later});
  loader.waitForIdle();
  QTest::qWait(3 * PhotoGrid::kFrameMs + 50);
  EXPECT_TRUE(paints.regions.isEmpty());
}

// Days of photos: sections of 5, 2 and 7 tiles, named for screen readers,
// some of them selected.
class Days : public GridSource {
 public:
  QList<int> sectionCounts() const override { return counts; }
  void paintHeader(QPainter&, const QRectF&, int) override {}
  void paintTile(QPainter&, const QRectF&, int) override {}
  QString accessibleName(int index) const override { return QString("IMG_%1.JPG, day %2").arg(index).arg(day(index)); }
  bool isSelected(int index) const override { return selected.contains(index); }
  int day(int index) const {
    // `first` is the index of the section's first tile; the step adds this section's count before
    // moving on. For tile 6: 6 < 5 fails, first becomes 5, then 6 < 7 gives day 1.
    for (int s = 0, first = 0; s < counts.size(); first += counts[s++]) {
      if (index < first + counts[s]) return s;
    }
    return -1;
  }
  // Public so that a test can change it before it makes a grid.
  QList<int> counts{5, 2, 7};
  QSet<int> selected;
};

// What the grid told its owner, in order, while this lives.
struct Told {
  explicit Told(PhotoGrid& grid) {
    links << QObject::connect(&grid, &PhotoGrid::currentMoved, [this](int i, Qt::KeyboardModifiers m) {
      events << QString("move %1%2").arg(i).arg(m & Qt::ShiftModifier ? " shift" : "");
    });
    links << QObject::connect(&grid, &PhotoGrid::tileToggled, [this](int i) { events << QString("toggle %1").arg(i); });
    links << QObject::connect(&grid, &PhotoGrid::tileOpened, [this](int i) { events << QString("open %1").arg(i); });
    links << QObject::connect(&grid, &PhotoGrid::deleteRequested, [this] { events << "delete"; });
  }
  ~Told() {
    // The connected lambdas hold a pointer to this object, so a signal sent after its end would
    // write to a dead list.
    for (const auto& link : links) QObject::disconnect(link);
  }
  QList<QMetaObject::Connection> links;
  QStringList events;
};

class GridKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    grid = std::make_unique<PhotoGrid>(&days, loader);
    grid->resize(520, 400);  // three columns
    grid->show();
    grid->activateWindow();
    // Key focus needs an active window, and a tile counts as focused for screen readers only while
    // the grid has focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(grid.get()));
    grid->setFocus();
    ASSERT_EQ(grid->gridLayout().columns(), 3);
  }
  // Members are destroyed in reverse order, so the grid goes before the source, loader and cache
  // it refers to.
  ThumbCache cache{1024 * 1024};
  ThumbLoader loader{cache, 1};
  Days days;
  std::unique_ptr<PhotoGrid> grid;
};

// The rows, with three columns:  day 0: 0 1 2 / 3 4   day 1: 5 6
// day 2: 7 8 9 / 10 11 12 / 13
TEST_F(GridKeyboard, ArrowsHomeAndEndMoveAcrossRowsAndDays) {
  struct Case {
    std::optional<int> from;
    Qt::Key key;
    int to;
  };
  // Up and Down take the nearest tile of the next row: below tile 2 the row holds only 3 and 4, so
  // it leads to 4, and from 4 on to 6 in the next day. At either end the tile stays put, yet the
  // move is still reported, as with 13 and Right.
  const Case cases[] = {
      {std::nullopt, Qt::Key_Down, 0}, {std::nullopt, Qt::Key_Left, 0}, {std::nullopt, Qt::Key_End, 13},
      {0, Qt::Key_Right, 1},  {2, Qt::Key_Right, 3},  {0, Qt::Key_Left, 0},   {13, Qt::Key_Right, 13},
      {1, Qt::Key_Down, 4},   {2, Qt::Key_Down, 4},   {4, Qt::Key_Down, 6},   {6, Qt::Key_Down, 8},
      {12, Qt::Key_Down, 13}, {13, Qt::Key_Down, 13}, {8, Qt::Key_Up, 6},     {7, Qt::Key_Up, 5},
      {3, Qt::Key_Up, 0},     {0, Qt::Key_Up, 0},     {9, Qt::Key_Home, 0},   {2, Qt::Key_End, 13},
  };
  for (const Case& c : cases) {
    grid->setCurrentTile(c.from);
    // Made anew for each case, so its list holds just the events of one key press.
    Told told(*grid);
    QTest::keyClick(grid.get(), c.key);
    EXPECT_EQ(grid->currentTile(), c.to) << c.from.value_or(-1) << " key " << c.key;
    EXPECT_EQ(told.events, QStringList{QString("move %1").arg(c.to)}) << c.from.value_or(-1) << " key " << c.key;
  }
  // The last case left the current tile at 13, so Right cannot move it and the event shows that
  // the Shift key is passed on.
  Told told(*grid);
  QTest::keyClick(grid.get(), Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(told.events, QStringList{"move 13 shift"});
}

TEST_F(GridKeyboard, SpaceEnterAndDeleteAreToldForTheCurrentTile) {
  Told told(*grid);
  QTest::keyClick(grid.get(), Qt::Key_Space);  // no current tile: nothing to toggle
  // Delete is reported even without a current tile, which is why the expected list starts with it.
  QTest::keyClick(grid.get(), Qt::Key_Delete);
  grid->setCurrentTile(5);
  QTest::keyClick(grid.get(), Qt::Key_Space);
  QTest::keyClick(grid.get(), Qt::Key_Return);
  // The Enter key of the keypad arrives with its own modifier and must open the tile just as
  // Return does.
  QTest::keyClick(grid.get(), Qt::Key_Enter, Qt::KeypadModifier);
  QTest::keyClick(grid.get(), Qt::Key_Delete);
  EXPECT_EQ(told.events, (QStringList{"delete", "toggle 5", "open 5", "open 5", "delete"}));
}

TEST_F(GridKeyboard, TabReachesTheGridAndTheCurrentTileIsScrolledIntoView) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* before = new QPushButton("Before");
  layout->addWidget(before);
  // Set before the grid below is made, so that its content is far taller than the window.
  days.counts = {400};
  // Declared after `window`, so it is destroyed first and leaves its parent; the other way round
  // the window would delete an object on the stack.
  PhotoGrid tall(&days, loader);
  layout->addWidget(&tall);
  window.resize(520, 400);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  before->setFocus();
  QTest::keyClick(before, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), &tall);

  QTest::keyClick(&tall, Qt::Key_End);
  EXPECT_EQ(tall.currentTile(), 399);
  EXPECT_TRUE(tall.visibleContent().contains(tall.gridLayout().tileRect(399)));
  QTest::keyClick(&tall, Qt::Key_Home);
  // Home must reach the very top of the content, not merely bring tile 0 into view.
  EXPECT_EQ(tall.scrollOffset(), 0);
}

TEST_F(GridKeyboard, ScreenReadersSeeEachPhotoByNameWithItsState) {
  days.selected = {1, 6};
  grid->setCurrentTile(6);
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(grid.get());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->role(), QAccessible::List);
  QStringList names, selected, focused;
  for (int i = 0; i < list->childCount(); ++i) {
    QAccessibleInterface* child = list->child(i);
    // Skips the grid's child widgets, which come before the tiles in the list.
    if (!child || child->role() != QAccessible::ListItem) continue;
    EXPECT_EQ(list->indexOfChild(child), i);
    names << child->text(QAccessible::Name);
    if (child->state().selected) selected << child->text(QAccessible::Name);
    if (child->state().focused) focused << child->text(QAccessible::Name);
  }
  // 5 + 2 + 7 tiles; stops here on a mismatch, since first() and last() need a list that is not
  // empty.
  ASSERT_EQ(names.size(), 14);
  EXPECT_EQ(names.first(), "IMG_0.JPG, day 0");
  EXPECT_EQ(names.last(), "IMG_13.JPG, day 2");
  EXPECT_EQ(selected, (QStringList{"IMG_1.JPG, day 0", "IMG_6.JPG, day 1"}));
  // Tile 1 is selected as well, so this shows that selection and focus are reported separately.
  EXPECT_EQ(focused, QStringList{"IMG_6.JPG, day 1"});
  EXPECT_EQ(list->focusChild()->text(QAccessible::Name), "IMG_6.JPG, day 1");
}

}  // namespace
}  // namespace qf::app
