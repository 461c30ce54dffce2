#include "app/library/library_page.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QMutex>
#include <QSemaphore>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>

#include "app/core/formatters.h"
#include "app/library/library_fixture.h"
#include "app/pages/page_fixture.h"

namespace qf::app {
namespace {

using testing::readFile;
using testing::printed;
using testing::waitFor;

// One page of `n` photos, three a day, newest day first.
QByteArray libraryPage(int n, qint64 total, const QByteArray& extra = {}) {
  QByteArray items;
  for (int i = 0; i < n; ++i) {
    const QString day = QDate(2024, 6, 30).addDays(-(i / 3)).toString(Qt::ISODate);
    items += QString(R"(%1{"key": "k%2", "name": "IMG_%2.JPG", "size": 1000, "day": "%3", "copies": ["archive"],
                         "protected": true, "file": "/a/IMG_%2.JPG"})")
                 .arg(i ? "," : "")
                 .arg(i)
                 .arg(day)
                 .toUtf8();
  }
  return "{\"total\": " + QByteArray::number(total) + ", \"offset\": 0, \"items\": [" + items + "]" + extra + "}";
}

// What "library --keys-only" prints for `n` photos k0 ... k(n-1) of 1,000
// bytes each, the photos of `tagged` carrying "Trip".
QByteArray listedPhotos(int n, const QSet<int>& tagged = {}) {
  QByteArray photos;
  for (int i = 0; i < n; ++i) {
    photos += QString(R"(%1{"key": "k%2", "size": 1000, "tags": [%3]})")
                  .arg(i ? "," : "")
                  .arg(i)
                  .arg(tagged.contains(i) ? "\"Trip\"" : "")
                  .toUtf8();
  }
  return "{\"total\": " + QByteArray::number(n) + ", \"view\": \"photos\", \"photos\": [" + photos + "]}";
}

class LibraryPageTest : public testing::PageTest {
 protected:
  // The runner answers on the global pool through this fixture's answer and
  // list of calls: no answer may still run once they are gone.
  ~LibraryPageTest() override {
    if (!QThreadPool::globalInstance()->waitForDone(60'000)) ADD_FAILURE() << "an answer still ran a minute on";
  }

  void open(std::function<QByteArray(const QStringList&)> answer, const QByteArray& status = {}) {
    answer_ = std::move(answer);
    startWith(status);
    page = std::make_unique<LibraryPage>(ctx(), nullptr, testing::answering([this](const QStringList& args) {
      std::function<QByteArray(const QStringList&)> f;
      {
        QMutexLocker lock(&mutex_);
        loads_ << args;
        f = answer_;
      }
      const QByteArray out = f(args);
      return out.isEmpty() ? printed(1, "failed") : printed(0, out);
    }));
    auto owned = std::make_unique<testing::RecordingPrompts>();
    prompts = owned.get();
    page->setPrompts(std::move(owned));
    page->resize(900, 700);
    page->show();
    ASSERT_TRUE(waitFor([&] { return page->store().loaded() && !page->store().loading(); }));
    page->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(page.get()));
    page->setFocus();
    settle();
    page->rebuildNow();
  }
  void waitIdle() {
    ASSERT_TRUE(waitFor([&] { return !page->store().loading(); }));
    settle();
    page->rebuildNow();
  }
  QPoint tile(int i) {
    const QPointF c = page->grid().gridLayout().tileRect(i).center();
    return QPoint(int(c.x()), int(c.y() - page->grid().scrollOffset()));
  }
  QWidget* viewport() { return page->grid().viewport(); }
  QSet<QString> selected() const { return page->selection().selected; }
  static QSet<QString> keys(std::initializer_list<int> ks) {
    QSet<QString> out;
    for (int k : ks) out.insert(QString("k%1").arg(k));
    return out;
  }
  // The arguments of the `n`th engine call of `word`, once it has run.
  QStringList ran(const QString& word, int n = 1) {
    EXPECT_TRUE(waitFor([&] { return callsOf(word) >= n; })) << word.toStdString();
    EXPECT_TRUE(waitFor([&] { return !model_->busy(); }));
    return lastCallOf(word);
  }
  // The key list of the `n`th engine call of `word`, once it has run.
  QByteArray keysRan(const QString& word, int n = 1) {
    ran(word, n);
    return keysOfLast(word);
  }
  void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(page.get(), Qt::Key(k), m);
    settle();
  }

  std::unique_ptr<LibraryPage> page;
  testing::RecordingPrompts* prompts = nullptr;
  QMutex mutex_;
  std::function<QByteArray(const QStringList&)> answer_;
  // The library calls made so far. The runner records them on its worker
  // threads, so they are read only through a copy taken under the lock.
  QList<QStringList> loads() {
    QMutexLocker lock(&mutex_);
    return loads_;
  }
  QList<QStringList> loads_;
};

TEST_F(LibraryPageTest, ClicksWithModifiersAndTheRubberBand) {
  open([](const QStringList&) { return libraryPage(12, 12); });
  QTest::mouseClick(viewport(), Qt::LeftButton, {}, tile(0));
  EXPECT_EQ(selected(), keys({0}));
  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::ControlModifier, tile(4));
  EXPECT_EQ(selected(), keys({0, 4}));
  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::ShiftModifier, tile(6));
  EXPECT_EQ(selected(), keys({0, 4, 5, 6}));
  page->rebuildNow();
  EXPECT_EQ(text(page.get(), "selectionCount"), "4 selected");

  // A drag across tiles 1 and 2 replaces the selection; with Control it adds.
  auto drag = [&](QPoint from, QPoint to, Qt::KeyboardModifiers m) {
    QTest::mousePress(viewport(), Qt::LeftButton, m, from);
    QTest::mouseMove(viewport(), from + QPoint(3, 3));  // under 8 points: still a click
    QTest::mouseMove(viewport(), (from + to) / 2);
    QTest::mouseMove(viewport(), to);
    EXPECT_TRUE(page->selection().dragRect);
    QTest::mouseRelease(viewport(), Qt::LeftButton, m, to);
  };
  drag(tile(1) - QPoint(40, 0), tile(2), {});
  EXPECT_EQ(selected(), keys({1, 2}));
  EXPECT_FALSE(page->selection().dragRect);
  drag(tile(9), tile(10), Qt::ControlModifier);
  EXPECT_EQ(selected(), keys({1, 2, 9, 10}));
  // The anchor is still the last clicked tile.
  EXPECT_EQ(page->selection().anchor, 4);
}

TEST_F(LibraryPageTest, KeyboardSelectsMarksAndDeletes) {
  open([](const QStringList&) { return libraryPage(12, 12); });
  key(Qt::Key_Right);
  EXPECT_EQ(selected(), keys({0}));
  key(Qt::Key_Right);
  EXPECT_EQ(selected(), keys({1}));
  key(Qt::Key_P);
  EXPECT_EQ(page->store().items()[1].pick, 1) << "shown before the engine answers";
  const QStringList pick = ran("pick");
  EXPECT_EQ(pick.mid(0, 2), (QStringList{"pick", "--keys"}));
  EXPECT_EQ(keysOfLast("pick"), "k1");
  key(Qt::Key_3);
  EXPECT_EQ(ran("rate").mid(0, 4), (QStringList{"rate", "--stars", "3", "--keys"}));
  key(Qt::Key_0);
  EXPECT_EQ(ran("rate", 2).mid(0, 4), (QStringList{"rate", "--stars", "0", "--keys"}));
  key(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(selected().size(), 12);
  key(Qt::Key_Escape);
  EXPECT_TRUE(selected().isEmpty());
  key(Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(callsOf("delete"), 0) << "nothing selected";
  key(Qt::Key_Left);
  key(Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(keysRan("delete"), "k0");
  page->rebuildNow();
  EXPECT_EQ(text(page.get(), "undoLabel"), "Moved 1 photo to Recently Deleted");

  // In Recently Deleted neither marks nor Ctrl+Backspace do anything.
  click(page.get(), "view:deleted");
  waitIdle();
  key(Qt::Key_Right);
  key(Qt::Key_X);
  key(Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(callsOf("reject"), 0);
  EXPECT_EQ(callsOf("delete"), 1);
}

// The grid from the keyboard alone: Tab reaches it, the arrows select,
// Shift extends, Control only moves, Space adds, Enter opens, Delete deletes
// with the menu's undo, and a screen reader hears each photo's name and day.
TEST_F(LibraryPageTest, TheGridWorksFromTheKeyboardAlone) {
  open([](const QStringList&) { return libraryPage(12, 12); });
  QWidget* grid = &page->grid();
  for (int i = 0; i < 60 && QApplication::focusWidget() != grid; ++i) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : page.get(), Qt::Key_Tab);
  }
  ASSERT_EQ(QApplication::focusWidget(), grid) << "Tab never reached the photos";
  const auto press = [&](int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(grid, Qt::Key(k), m);
    settle();
  };
  // Three photos a day, one row each: Down goes to the next day.
  press(Qt::Key_Down);
  EXPECT_EQ(selected(), keys({0})) << "nothing current: the first photo";
  press(Qt::Key_Right);
  press(Qt::Key_Down);
  EXPECT_EQ(selected(), keys({4}));
  press(Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(selected(), keys({4, 5, 6, 7, 8, 9, 10, 11}));
  press(Qt::Key_Space);
  press(Qt::Key_Home, Qt::ControlModifier);
  press(Qt::Key_Space);
  EXPECT_EQ(selected(), keys({0, 4, 5, 6, 7, 8, 9, 10}));
  page->rebuildNow();
  EXPECT_EQ(text(page.get(), "selectionCount"), "8 selected");

  press(Qt::Key_Return);
  EXPECT_EQ(prompts->opened, QStringList{"/a/IMG_0.JPG"});

  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(grid);
  ASSERT_TRUE(list);
  QAccessibleInterface* current = list->focusChild();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->text(QAccessible::Name), "IMG_0.JPG, Sunday, June 30, 2024");
  EXPECT_TRUE(current->state().selected);

  press(Qt::Key_Delete);
  EXPECT_EQ(keysRan("delete").split('\n').size(), 8);
  page->rebuildNow();
  EXPECT_EQ(text(page.get(), "undoLabel"), "Moved 8 photos to Recently Deleted");
}

TEST_F(LibraryPageTest, UndoRunsTheReverseOnAFreshKeyFileAndWaitsWhileBusy) {
  open([](const QStringList&) { return libraryPage(6, 6); });
  QTest::mouseClick(viewport(), Qt::LeftButton, {}, tile(2));
  page->rebuildNow();
  click(page.get(), "action:hide");
  const QString hideFile = ran("hide").value(2);
  page->rebuildNow();
  EXPECT_EQ(text(page.get(), "undoLabel"), "Hid 1 photo");
  click(page.get(), "undoButton");
  const QStringList unhide = ran("unhide");
  EXPECT_NE(unhide.value(2), hideFile);
  EXPECT_EQ(keysOfLast("unhide"), "k2");
  page->rebuildNow();
  EXPECT_FALSE(find(page.get(), "undoLabel"));
}

// An Undo the engine did not finish undid nothing: its offer stays, and the
// line under it says so.
TEST_F(LibraryPageTest, AnUndoTheEngineDidNotFinishStaysOffered) {
  open([](const QStringList&) { return libraryPage(6, 6); });
  QTest::mouseClick(viewport(), Qt::LeftButton, {}, tile(2));
  page->rebuildNow();
  click(page.get(), "action:hide");
  ran("hide");
  // The hide's action has ended before the undo is taken: the undo then runs
  // at once, not after it in the queue.
  ASSERT_TRUE(waitFor([&] { return !model_->busy(); }));
  page->rebuildNow();
  ASSERT_EQ(text(page.get(), "undoLabel"), "Hid 1 photo");
  fake_.script("unhide", "hang\n");
  const int from = fake_.calls();
  click(page.get(), "undoButton");
  // The unhide's own call: a refresh may begin beside it and take a number
  // before it.
  int call = -1;
  ASSERT_TRUE(waitFor([&] {
    for (int n = from; n < fake_.calls() && call < 0; ++n)
      if (!fake_.args(n).isEmpty() && fake_.args(n).first() == "unhide") call = n;
    return call >= 0 && fake_.pid(call) > 0;
  }));
  ::kill(pid_t(fake_.pid(call)), SIGKILL);
  ASSERT_TRUE(waitFor([&] { return !model_->busy(); }));
  page->rebuildNow();
  EXPECT_EQ(text(page.get(), "undoLabel"), "Hid 1 photo");
  EXPECT_EQ(text(page.get(), "resultLine"),
            "undoing ended unexpectedly (the engine was killed) — nothing was undone; Undo is still offered");
  auto* undo = find<QPushButton>(page.get(), "undoButton");
  ASSERT_TRUE(undo);
  EXPECT_TRUE(undo->isEnabled());
}

TEST_F(LibraryPageTest, HeaderCountsSegmentsAndCaptions) {
  open([](const QStringList& args) {
    const QByteArray counts = R"(, "hidden": 1234, "deleted": 0, "removed": 0, "trash_days": 12)";
    if (args.contains("deleted")) return libraryPage(1, 1, counts);
    return libraryPage(1, 1, counts);
  },
       R"("protection": {"required_copies": 2, "fully_protected": 55, "total": 100, "mirrors": []})");
  EXPECT_EQ(text(page.get(), "pageSubtitle"), "1 photo · 45 short of your protection policy · newest first");
  EXPECT_EQ(find<QAbstractButton>(page.get(), "view:hidden")->text(), "Hidden (1,234)");
  EXPECT_EQ(find<QAbstractButton>(page.get(), "view:deleted")->text(), "Recently Deleted");
  EXPECT_FALSE(find(page.get(), "view:removed")) << "no removed photos";
  EXPECT_TRUE(find(page.get(), "filterBar"));
  EXPECT_FALSE(find(page.get(), "libraryCaption"));
  EXPECT_FALSE(find(page.get(), "emptyTrashButton"));
  EXPECT_EQ(find<QAbstractButton>(page.get(), "selectAllButton")->text(), "Select All");

  click(page.get(), "view:deleted");
  waitIdle();
  EXPECT_FALSE(find(page.get(), "filterBar"));
  EXPECT_TRUE(text(page.get(), "libraryCaption").startsWith("Every copy is kept for 12 days"));
  EXPECT_TRUE(find(page.get(), "emptyTrashButton"));
  EXPECT_EQ(text(page.get(), "actionHint"), "Select photos to restore or remove them");
}

// The view selector shows which view is current, in every theme.
TEST_F(LibraryPageTest, TheCurrentViewStandsOut) {
  open([](const QStringList&) { return libraryPage(3, 3); });
  auto fill = [&](const QString& view) {
    auto* b = find<QAbstractButton>(page.get(), "view:" + view);
    const QImage look = b->grab().toImage();
    return look.pixelColor(6, look.height() / 2);
  };
  for (const auto& kind : allThemeKinds()) {
    themes().setStoredRaw(kind.raw);
    settle();
    page->rebuildNow();
    for (const auto& [current, other] : {std::pair{"photos", "hidden"}, {"hidden", "deleted"}}) {
      if (!find<QAbstractButton>(page.get(), QString("view:") + current)->isChecked()) {
        click(page.get(), QString("view:") + current);
        waitIdle();
      }
      const QColor a = fill(current), b = fill(other);
      EXPECT_GE(std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue()), 60)
          << current << " against " << other << " in " << kind.raw.toStdString() << ": "
          << a.name().toStdString() << " " << b.name().toStdString();
    }
    click(page.get(), "view:photos");
    waitIdle();
  }
}

TEST_F(LibraryPageTest, EmptyHintsByViewAndFailure) {
  open([](const QStringList& args) -> QByteArray {
    if (args.contains("removed")) return "";  // the engine fails
    return libraryPage(0, 0, R"(, "removed": 3)");
  });
  struct Case {
    const char* view;
    const char* hint;
  } cases[] = {{"photos", "No photos yet. Import a card and they show up here."},
               {"hidden", "Nothing hidden"},
               {"deleted", "Recently Deleted is empty"}};
  for (const Case& c : cases) {
    click(page.get(), QString("view:") + c.view);
    waitIdle();
    EXPECT_EQ(text(page.get(), "emptyHintText"), c.hint) << c.view;
  }
  EXPECT_EQ(text(page.get(), "pageSubtitle"), "Every photo Quietframe has protected, by the day it was taken.");

  // A failure says why, and asks again when told to.
  click(page.get(), "view:removed");
  waitIdle();
  EXPECT_FALSE(find(page.get(), "emptyHintText"));
  EXPECT_EQ(text(page.get(), "libraryFailureText"),
            "Couldn't read the library from the engine. The engine failed to list the library (exit 1): failed.");
  const int asked = loads().size();
  click(page.get(), "libraryTryAgainButton");
  ASSERT_TRUE(waitFor([&] { return loads().size() == asked + 1; }));
  EXPECT_TRUE(loads().last().contains("removed"));
}

// Until the engine first answers the page says it is loading, not that the
// library is empty; an answer that never came says why, with Try Again.
TEST_F(LibraryPageTest, LoadingUntilTheFirstAnswerAndATimeoutSaysWhy) {
  startWith();
  QSemaphore answer;
  std::atomic<bool> timesOut = true;
  LibraryPage library(ctx(), nullptr, testing::answering([&](const QStringList&) {
    answer.acquire();
    if (timesOut) {
      return EngineOutcome{std::nullopt, "the engine didn't finish within 120 seconds and was stopped", true, 120'000};
    }
    return printed(0, libraryPage(3, 3));
  }));
  library.resize(900, 700);
  library.show();
  library.rebuildNow();
  EXPECT_EQ(text(&library, "emptyHintText"), "Loading the library…");
  EXPECT_FALSE(find(&library, "libraryFailure"));
  answer.release();
  ASSERT_TRUE(waitFor([&] { return library.store().loaded(); }));
  library.rebuildNow();
  EXPECT_EQ(text(&library, "libraryFailureText"),
            "Couldn't read the library from the engine. The engine took too long to list the library and was "
            "stopped. A slow or stuck drive can cause this: check the drive, then try again.");
  timesOut = false;
  click(&library, "libraryTryAgainButton");
  answer.release();
  ASSERT_TRUE(waitFor([&] { return library.store().items().size() == 3; }));
  library.rebuildNow();
  EXPECT_FALSE(find(&library, "libraryFailure"));
}

// A status refresh rebuilds the header and the action bar: the control the
// keyboard is on keeps the focus; after the tag sheet, the focus is back.
TEST_F(LibraryPageTest, FocusStaysAcrossARefreshAndComesBackAfterTheTagSheet) {
  open([](const QStringList&) { return libraryPage(6, 6); });
  QTest::mouseClick(viewport(), Qt::LeftButton, {}, tile(1));
  page->rebuildNow();
  for (const QString& name : {QString("pickFilter"), QString("action:tag")}) {
    QPointer<QWidget> control = find(page.get(), name);
    ASSERT_TRUE(control) << name.toStdString();
    control->setFocus();
    const int before = refreshesApplied();
    model_->refresh();
    waitForRefreshes(before + 1);
    settle();
    EXPECT_FALSE(control) << "rebuilt";
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget()->objectName(), name);
  }
  click(page.get(), "action:tag");
  ASSERT_TRUE(waitFor([&] { return page->openSheet() != nullptr; }));
  page->openSheet()->reject();
  // The page's own focus (what the keyboard reaches when it is active).
  ASSERT_TRUE(waitFor([&] {
    QWidget* focused = page->focusWidget();
    return focused && focused->window() == page.get() && focused->isVisible() && focused->objectName() == "action:tag";
  }, 5000)) << (page->focusWidget() ? page->focusWidget()->objectName().toStdString() : "nothing");
}

TEST_F(LibraryPageTest, APhotoThatCannotBeOpenedSaysSo) {
  open([](const QStringList&) { return libraryPage(3, 3); });
  prompts->openFails = "this computer has no application set to open it";
  page->actions().open(page->store().items()[0]);
  EXPECT_EQ(model_->lastResult(), "IMG_0.JPG couldn't be opened: this computer has no application set to open it");
  EXPECT_TRUE(model_->lastResultIsError());
}

TEST_F(LibraryPageTest, FiltersGoToTheEngineAndClearTogether) {
  open([](const QStringList&) {
    return libraryPage(3, 3, R"(, "all_tags": [{"tag": "beach", "count": 2}, {"tag": "Berlin", "count": 1}])");
  });
  auto* tags = find<QToolButton>(page.get(), "tagMenuButton");
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->text(), "Tags");
  for (const char* tag : {"beach (2)", "Berlin (1)"}) {
    QAction* action = nullptr;
    for (QAction* a : find<QToolButton>(page.get(), "tagMenuButton")->menu()->actions()) {
      if (a->text() == tag) action = a;
    }
    ASSERT_TRUE(action) << tag;
    action->trigger();
    settle();
    waitIdle();
  }
  EXPECT_EQ(find<QToolButton>(page.get(), "tagMenuButton")->text(), "Berlin + beach");
  QStringList marked;
  for (QAction* a : find<QToolButton>(page.get(), "tagMenuButton")->menu()->actions()) {
    if (a->text().startsWith("✓ ")) marked << a->text();
  }
  EXPECT_EQ(marked, (QStringList{"✓ beach (2)", "✓ Berlin (1)"}));
  EXPECT_EQ(loads().last().mid(7), (QStringList{"--tag", "Berlin", "--tag", "beach"}));
  click(page.get(), "clearFiltersButton");
  waitIdle();
  EXPECT_FALSE(page->store().filtering());
  EXPECT_FALSE(find(page.get(), "clearFiltersButton"));
}

// The Google Photos menu chosen as a user does: "Add to Album…" asks for
// the album only once the menu's own event loop has ended. A status that
// comes in while it asks builds the page again, taking the menu and its
// button away, and nothing runs in them after that (the sanitized build
// would see it).
TEST_F(LibraryPageTest, AMenuItemAsksOnceItsMenuHasClosed) {
  open([](const QStringList&) { return libraryPage(3, 3); }, R"("cloud": {"enabled": true, "authorized": true})");
  key(Qt::Key_Right);
  QPointer<QToolButton> cloud = find<QToolButton>(page.get(), "action:cloud");
  ASSERT_TRUE(cloud);
  QAction* item = nullptr;
  for (QAction* a : cloud->menu()->actions()) {
    if (a->text() == "Add to Album…") item = a;
  }
  // The test runs no event loop of its own: one running when the album is
  // asked for is the menu's.
  std::optional<int> loopsWhenAsked;
  prompts->album = "Trips";
  prompts->whileAsking = [&] {
    loopsWhenAsked = QThread::currentThread()->loopLevel();
    model_->refresh();
    EXPECT_TRUE(waitFor([&] { return cloud.isNull(); })) << "the page was not built again";
  };
  chooseMenuItem(cloud, item);
  ASSERT_TRUE(waitFor([&] { return loopsWhenAsked.has_value(); }));
  EXPECT_EQ(loopsWhenAsked, 0) << "asked from inside the menu's event loop";
  EXPECT_EQ(ran("cloud").mid(0, 4), (QStringList{"cloud", "album-add", "--album", "Trips"}));
}

TEST_F(LibraryPageTest, AsksForTheThumbnailBackfillOncePerRun) {
  LibraryPage::askedBackfill = false;
  open([](const QStringList&) { return libraryPage(2, 2, R"(, "thumbs_backfilled": false)"); });
  EXPECT_EQ(ran("thumbs"), (QStringList{"thumbs", "--backfill"}));
  page.reset();
  open([](const QStringList&) { return libraryPage(2, 2, R"(, "thumbs_backfilled": false)"); });
  settle();
  EXPECT_EQ(callsOf("thumbs"), 1);
  LibraryPage::askedBackfill = false;
}

TEST_F(LibraryPageTest, DayHeaderSelectsItsDayAndTheSpinnerLoadsMore) {
  // The second page continues the first page's last day.
  open([](const QStringList& args) {
    return args.value(2) == "0" ? libraryPage(6, 7) : QByteArray(R"({"total": 7, "offset": 6, "items": [
        {"key": "k6", "name": "IMG_6.JPG", "size": 1, "day": "2024-06-29", "copies": [], "protected": false}]})");
  });
  // The loading row is in view: the seventh photo follows.
  page->grid().scrollToContent(page->grid().gridLayout().contentHeight());
  page->grid().viewport()->repaint();
  ASSERT_TRUE(waitFor([&] { return page->store().items().size() == 7; }));
  EXPECT_EQ(loads().last().mid(1, 4), (QStringList{"--offset", "6", "--limit", "400"}));
  waitIdle();
  page->grid().scrollToContent(0);

  // Its header counts the photo that arrived and selects it with the others.
  const GridLayout& layout = page->grid().gridLayout();
  ASSERT_EQ(layout.sections().size(), 2);
  EXPECT_EQ(layout.sections()[0].count, 3);
  EXPECT_EQ(layout.sections()[1].count, 4);
  EXPECT_EQ(layout.sectionOf(6), 1);
  const GridSection& second = layout.sections()[1];
  const QPoint button(int(second.header.right() - 10), int(second.header.center().y() - page->grid().scrollOffset()));
  QTest::mouseClick(viewport(), Qt::LeftButton, {}, button);
  EXPECT_EQ(selected(), keys({3, 4, 5, 6}));
  QTest::mouseClick(viewport(), Qt::LeftButton, {}, button);
  EXPECT_TRUE(selected().isEmpty());
  // A Shift range from the first day reaches it.
  QTest::mouseClick(viewport(), Qt::LeftButton, {}, tile(1));
  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::ShiftModifier, tile(6));
  EXPECT_EQ(selected(), keys({1, 2, 3, 4, 5, 6}));
}

// Select All in a library larger than what is loaded selects every photo of
// the view, as the engine lists it, and the actions send every one.
TEST_F(LibraryPageTest, SelectAllSelectsEveryPhotoOfTheViewLoadedOrNot) {
  open([](const QStringList& args) {
    return args.contains("--keys-only") ? listedPhotos(1000, {700, 900}) : libraryPage(12, 1000);
  });
  ASSERT_EQ(page->store().items().size(), 12);
  click(page.get(), "selectAllButton");
  ASSERT_TRUE(waitFor([&] { return selected().size() == 1000; }));
  settle();
  page->rebuildNow();
  EXPECT_EQ(loads().last(), (QStringList{"library", "--keys-only", "--view", "photos"}));
  EXPECT_EQ(text(page.get(), "selectionCount"), "1,000 selected");
  EXPECT_EQ(find<QAbstractButton>(page.get(), "selectAllButton")->text(), "Deselect All");

  QStringList all;
  for (int i = 0; i < 1000; ++i) all << QString("k%1").arg(i);
  prompts->folder = QString("/exports");
  click(page.get(), "action:export");
  EXPECT_EQ(prompts->questions.last().message, "Quietframe copies the 1,000 selected photos here and verifies each copy.");
  const QStringList exported = ran("export");
  EXPECT_EQ(exported.mid(0, 4), (QStringList{"export", "--to", "/exports", "--keys"}));
  EXPECT_EQ(QString::fromUtf8(keysOfLast("export")).split(QChar(10)), all);

  // The tags of photos never loaded are among those the editor offers.
  click(page.get(), "action:tag");
  ASSERT_TRUE(page->actions().tagging());
  EXPECT_EQ(page->actions().tagging()->keys, all);
  EXPECT_EQ(page->actions().tagging()->current, (QList<LibraryTagCount>{{"Trip", 2}}));
  if (page->openSheet()) page->openSheet()->reject();
  settle();

  page->rebuildNow();
  click(page.get(), "selectAllButton");
  EXPECT_TRUE(selected().isEmpty()) << "Deselect All";
  page->rebuildNow();
  click(page.get(), "selectAllButton");
  ASSERT_TRUE(waitFor([&] { return selected().size() == 1000; }));
  settle();
  page->rebuildNow();
  // The question counts every photo and its bytes; the command gets them all.
  click(page.get(), "action:delete");
  EXPECT_EQ(prompts->questions.last().message, "Delete 1,000 photos (" + humanBytes(1000 * 1000) + ")?");
  EXPECT_EQ(QString::fromUtf8(keysRan("delete")).split(QChar(10)), all);
}

// The listing follows the view and filters; when it fails the loaded photos
// stay selected and the result line says why only they are.
TEST_F(LibraryPageTest, SelectAllListsTheFilteredViewAndSaysWhenItCannot) {
  const auto listingWorks = std::make_shared<std::atomic<bool>>(true);
  open([listingWorks](const QStringList& args) {
    if (args.contains("--keys-only")) return *listingWorks ? listedPhotos(30) : QByteArray();
    return libraryPage(6, 30);
  });
  page->store().setFilterPick(QString("rejects"));
  waitIdle();
  click(page.get(), "deleteRejectsButton");
  ASSERT_TRUE(waitFor([&] { return callsOf("delete") == 1; }));
  EXPECT_TRUE(loads().contains(QStringList{"library", "--keys-only", "--view", "photos", "--pick", "rejects"}));
  EXPECT_EQ(prompts->questions.last().message, "Delete 30 photos (" + humanBytes(30 * 1000) + ")?");
  EXPECT_EQ(keysRan("delete").split('\n').size(), 30);

  *listingWorks = false;
  page->setFocus();
  key(Qt::Key_A, Qt::ControlModifier);
  ASSERT_TRUE(waitFor([&] { return model_->lastResult().value_or("").startsWith("Only the"); }));
  EXPECT_EQ(selected().size(), 6);
  EXPECT_TRUE(model_->lastResultIsError());
  EXPECT_TRUE(model_->lastResult()->startsWith("Only the 6 photos shown are selected: ")) << model_->lastResult()->toStdString();
}

// A day's header counts the day's photos in the view, not those loaded; where
// the engine gives no count (a filter), the last day loaded says it may go on.
TEST_F(LibraryPageTest, ADayHeaderCountsTheWholeDay) {
  auto counted = std::make_shared<std::atomic<bool>>(true);
  open([counted](const QStringList&) {
    return libraryPage(12, 1000, *counted ? QByteArray(R"(, "day_counts": {"2024-06-30": 3, "2024-06-29": 3,
                                                                            "2024-06-28": 3, "2024-06-27": 18110})")
                                          : QByteArray());
  });
  LibraryGridSource source(page->store(), page->selection().selected, ctx().themes.theme());
  ASSERT_EQ(page->store().days().size(), 4);
  EXPECT_EQ(source.dayCountText(0), "3");
  EXPECT_EQ(source.dayCountText(3), QLocale().toString(18110));

  *counted = false;
  page->store().setFilterPick(QString("picks"));
  waitIdle();
  EXPECT_EQ(source.dayCountText(0), "3");
  EXPECT_EQ(source.dayCountText(3), "3+");
}

// Until the engine has listed every photo, a Select All is not known whole:
// the bar says it is selecting, its actions are disabled, and an action asked
// for meanwhile (a key, a menu) waits and then acts on every photo.
TEST_F(LibraryPageTest, AnActionRightAfterSelectAllWaitsAndActsOnAll) {
  auto listing = std::make_shared<QSemaphore>();
  open([listing](const QStringList& args) {
    if (!args.contains("--keys-only")) return libraryPage(12, 1000);
    listing->acquire();
    return listedPhotos(1000);
  });
  click(page.get(), "selectAllButton");
  page->rebuildNow();
  EXPECT_TRUE(page->actions().selecting());
  EXPECT_EQ(text(page.get(), "selectionCount"), "Selecting all 1,000 photos…");
  for (const char* name : {"action:hide", "action:delete", "action:export", "action:tag", "action:rate"})
    EXPECT_FALSE(find<QAbstractButton>(page.get(), name)->isEnabled()) << name;
  page->actions().hide();
  key(Qt::Key_Backspace, Qt::ControlModifier);  // the last action asked for is the one that waits
  settle();
  EXPECT_EQ(callsOf("hide") + callsOf("delete"), 0);

  listing->release(1000);  // this list, and those of the reloads after the action
  ASSERT_TRUE(waitFor([&] { return callsOf("delete") == 1; }));
  EXPECT_EQ(prompts->questions.last().message, "Delete 1,000 photos (" + humanBytes(1000 * 1000) + ")?");
  EXPECT_EQ(keysRan("delete").split('\n').size(), 1000);
  EXPECT_EQ(callsOf("hide"), 0);
  page->rebuildNow();
  EXPECT_EQ(text(page.get(), "undoLabel"), "Moved 1,000 photos to Recently Deleted");
}

// Photos that leave the view leave the selection: after Unhide of every
// hidden photo the view is empty and nothing is selected; a selection that
// holds no photo of the view any more says so instead of doing nothing.
TEST_F(LibraryPageTest, TheSelectionLosesThePhotosThatLeaveTheView) {
  auto hidden = std::make_shared<std::atomic<int>>(30);
  open([hidden](const QStringList& args) -> QByteArray {
    const bool hiddenView = args.contains("hidden");
    if (args.contains("--keys-only")) return hiddenView ? listedPhotos(*hidden) : listedPhotos(0);
    if (!hiddenView) return libraryPage(0, 0, QString(R"(, "hidden": %1)").arg(hidden->load()).toUtf8());
    return libraryPage(std::min(6, hidden->load()), *hidden, QString(R"(, "hidden": %1)").arg(hidden->load()).toUtf8());
  });
  // Every photo hidden: the Photos view says so, not that there are none.
  EXPECT_EQ(text(page.get(), "emptyHintText"), "Every photo is hidden — 30 photos in Hidden.");

  click(page.get(), "view:hidden");
  waitIdle();
  click(page.get(), "selectAllButton");
  ASSERT_TRUE(waitFor([&] { return selected().size() == 30; }));
  page->rebuildNow();
  *hidden = 0;
  click(page.get(), "action:unhide");
  ran("unhide");
  ASSERT_TRUE(waitFor([&] { return page->store().total() == 0 && !page->store().loading(); }));
  settle();
  page->rebuildNow();
  EXPECT_TRUE(selected().isEmpty());
  EXPECT_EQ(text(page.get(), "emptyHintText"), "Nothing hidden");
  EXPECT_FALSE(find(page.get(), "selectionCount"));
  EXPECT_FALSE(find(page.get(), "action:delete"));

  // Keys no longer in the view: the action tells why it did nothing.
  page->selection().selected = keys({3, 4});
  page->actions().deleteSelected();
  EXPECT_EQ(model_->lastResult().value_or(""), "None of the 2 photos selected is in this view any more — nothing was done");
  EXPECT_TRUE(selected().isEmpty());
  EXPECT_EQ(callsOf("delete"), 0);
}

// The undo offer stays while its line is shown: a page built again (another
// section, then back) still offers it.
TEST_F(LibraryPageTest, UndoOutlivesARebuiltPage) {
  open([](const QStringList&) { return libraryPage(6, 6); });
  QTest::mouseClick(viewport(), Qt::LeftButton, {}, tile(1));
  page->rebuildNow();
  click(page.get(), "action:hide");
  ran("hide");
  page.reset();
  page = std::make_unique<LibraryPage>(ctx(), nullptr, testing::answering([](const QStringList&) {
    return printed(0, libraryPage(5, 5));
  }));
  page->show();
  ASSERT_TRUE(waitFor([&] { return page->store().loaded(); }));
  page->rebuildNow();
  EXPECT_EQ(text(page.get(), "undoLabel"), "Hid 1 photo");
  click(page.get(), "undoButton");
  EXPECT_EQ(keysRan("unhide"), "k1");
}

}  // namespace
}  // namespace qf::app
