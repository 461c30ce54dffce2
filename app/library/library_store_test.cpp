/*
 * Checks which engine arguments the store asks for and what it publishes once the answers arrive.
 * Most tests script the engine with a function from arguments to outcome, one holds the answers
 * back by hand, and the last runs the real engine on a generated library. A load is asynchronous:
 * its output is decoded on the store's pool and applied by a queued call on the main thread, so a
 * test must wait before it reads the result. What a setter does at once, such as emptying the
 * items, is checked without waiting.
 */
#include "app/library/library_store.h"

#include <QMutex>
#include <QSemaphore>

#include <gtest/gtest.h>

#include "app/library/library_fixture.h"

namespace qf::app {
namespace {

using testing::printed;
using testing::waitFor;
using testing::writeFile;

// The key fills both %1 places, so photo "a" is named "a.JPG".
QByteArray itemJson(const QString& key, const QString& day) {
  return QString(R"({"key": "%1", "name": "%1.JPG", "size": 10, "day": "%2", "copies": ["archive"], "protected": true})")
      .arg(key, day)
      .toUtf8();
}

// `extra` lands inside the object after the items, so it must begin with a comma. `total` is
// independent of the number of items; a larger one leaves something for loadMore() to fetch.
QByteArray pageJson(qint64 total, const QList<QByteArray>& items, const QByteArray& extra = {}) {
  QByteArray out = "{\"total\": " + QByteArray::number(total) + ", \"offset\": 0, \"items\": [";
  for (int i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]" + extra + "}";
}

LibraryItem item(const QString& key, const QString& day) {
  LibraryItem i;
  i.key = key;
  i.name = key;
  i.day = day;
  return i;
}

// A runner answering from a function of the arguments, recording each call.
class ScriptedStore : public ::testing::Test {
 protected:
  // The runner answers on the global pool through this fixture's answer and
  // list of calls: no answer may still run once they are gone.
  ~ScriptedStore() override {
    // This body runs before the members are destroyed, so a late answer still finds the function,
    // the mutex and the list it uses.
    if (!QThreadPool::globalInstance()->waitForDone(60'000)) ADD_FAILURE() << "an answer still ran a minute on";
  }

  // Runs on a pool thread, so a script may block without stopping the main thread. The default is
  // a successful, empty page.
  std::function<EngineOutcome(const QStringList&)> answer = [](const QStringList&) {
    return printed(0, pageJson(0, {}));
  };
  // The mutex and the list of calls are declared after the store, which is fine because
  // constructing a store starts no load.
  LibraryStore store{testing::answering([this](const QStringList& args) {
    {
      QMutexLocker lock(&mutex);
      calls << args;
    }
    // Called after the lock is released: a script that blocks would otherwise also block
    // lastCall() and callsFor() on the main thread.
    return answer(args);
  })};
  QMutex mutex;
  QList<QStringList> calls;

  QStringList lastCall() {
    QMutexLocker lock(&mutex);
    return calls.isEmpty() ? QStringList() : calls.last();
  }
  // The calls that asked for `view`, in the order the runner took them; a
  // superseded load may still reach the runner after a newer one.
  QList<QStringList> callsFor(LibraryView view) {
    QMutexLocker lock(&mutex);
    QList<QStringList> out;
    for (const QStringList& c : calls) {
      const qsizetype at = c.indexOf("--view");
      if (at >= 0 && c.value(at + 1) == rawValue(view)) out << c;
    }
    return out;
  }
  // Only the answer of the latest load clears loading(), whether it worked or failed. A timeout
  // here ends this helper, not the test that called it.
  void settle() { ASSERT_TRUE(waitFor([&] { return !store.loading(); })); }
};

TEST_F(ScriptedStore, ArgumentsCarryTheFiltersInPlainTextOrderInPhotosAndHiddenOnly) {
  store.setFilterTags({"b", "A", "a"});
  store.setFilterPick(QString("rejects"));
  store.setMinStars(3);
  settle();
  ASSERT_TRUE(waitFor([&] { return store.pendingLoads() == 0; }));  // the superseded loads are dropped
  // Each setter started its own load, and only the third carries all three filters. The check is
  // therefore for one call among several, not for the whole list. The limit is 400 because nothing
  // is loaded yet, so the page size wins.
  EXPECT_TRUE(callsFor(LibraryView::photos)
                  .contains(QStringList{"library", "--offset", "0", "--limit", "400", "--view", "photos", "--tag",
                                        "A", "--tag", "a", "--tag", "b", "--pick", "rejects", "--min-stars", "3"}));
  EXPECT_TRUE(store.filtering());
  // Recently Deleted and Removed always show everything they hold.
  for (LibraryView view : {LibraryView::deleted, LibraryView::removed}) {
    store.setView(view);
    settle();
    EXPECT_EQ(callsFor(view),
              (QList<QStringList>{{"library", "--offset", "0", "--limit", "400", "--view", rawValue(view)}}));
  }
  store.setView(LibraryView::hidden);
  settle();
  // The filters survive the changes of view: nothing sets them again, yet they are back in the
  // arguments here.
  ASSERT_EQ(callsFor(LibraryView::hidden).size(), 1);
  EXPECT_TRUE(callsFor(LibraryView::hidden)[0].contains("--min-stars"));
}

// A load that a newer one supersedes lets go of its engine run: the receiver
// it gave the runner goes (the gateway stops a query whose receiver goes),
// and its answer is never taken in.
TEST(LibraryStore, ASupersededLoadLetsGoOfItsRun) {
  // A QPointer turns null when its object is deleted, which shows which receivers are still alive.
  // The runner below only stores the callbacks, so a load stays in flight until the test answers
  // it.
  QList<QPointer<QObject>> receivers;
  QList<LibraryStore::Answer> answers;
  LibraryStore store([&](const QStringList&, QObject* receiver, LibraryStore::Answer done) {
    receivers << receiver;
    answers << std::move(done);
  });
  store.reload();
  store.setView(LibraryView::hidden);
  ASSERT_EQ(receivers.size(), 2);
  EXPECT_FALSE(receivers[0]) << "the older load's receiver is gone";
  EXPECT_TRUE(receivers[1]);
  // The superseded load was taken off the count when it was replaced, without waiting for an
  // answer.
  EXPECT_EQ(store.pendingLoads(), 1);
  answers[1](testing::printed(0, pageJson(1, {itemJson("h", "2024-05-01")})));
  ASSERT_TRUE(waitFor([&] { return store.loaded(); }));
  EXPECT_EQ(store.items().size(), 1);
  EXPECT_EQ(store.pendingLoads(), 0);
}

TEST_F(ScriptedStore, EqualAssignmentsStartNoLoadAndANewViewEmptiesAtOnce) {
  store.set({item("k1", "2024-05-02")});
  // The generation moves on with each load started, so an unchanged number proves that none was.
  // set() itself starts no load.
  const qint64 before = store.generation();
  store.setView(LibraryView::photos);
  store.setFilterTags({});
  store.setFilterPick(std::nullopt);
  store.setMinStars(0);
  EXPECT_EQ(store.generation(), before);
  store.setView(LibraryView::hidden);
  // Read straight after the call, before any answer can be applied: the old view's photos must not
  // show under the new one.
  EXPECT_TRUE(store.items().isEmpty());
  EXPECT_EQ(store.total(), 0);
  EXPECT_EQ(store.generation(), before + 1);
  settle();
}

TEST_F(ScriptedStore, ReloadAsksForEverythingLoadedAndAtLeastAPage) {
  for (int loaded : {120, 950}) {
    QList<LibraryItem> items;
    for (int i = 0; i < loaded; ++i) items << item(QString::number(i), "2024-05-01");
    // Needed in each round, as the default answer is an empty page that replaces the items. With
    // 120 loaded the reload asks for 400, with 950 for 950.
    store.set(items);
    store.reload();
    settle();
    EXPECT_EQ(lastCall().mid(1, 4), (QStringList{"--offset", "0", "--limit", QString::number(std::max(400, loaded))}));
  }
}

TEST_F(ScriptedStore, OnlyTheLatestLoadIsAppliedAndAFailureKeepsWhatIsShown) {
  // Starts at zero, so the answer for the photos view waits in its pool thread until the hidden
  // view's page has been applied.
  QSemaphore olderMayAnswer;
  answer = [&olderMayAnswer](const QStringList& args) {
    const bool hidden = args.contains("hidden");
    if (!hidden) olderMayAnswer.acquire();  // the older answer arrives last
    return printed(0, pageJson(1, {itemJson(hidden ? "h" : "p", "2024-05-01")}));
  };
  store.reload();
  store.setView(LibraryView::hidden);
  settle();
  olderMayAnswer.release();
  ASSERT_TRUE(waitFor([&] { return store.pendingLoads() == 0; }));
  ASSERT_EQ(store.items().size(), 1);
  EXPECT_EQ(store.items()[0].key, "h");
  EXPECT_TRUE(store.loaded());

  // A nonzero status gives no page, so the items and the total stay as they were and only the
  // failure is recorded.
  answer = [](const QStringList&) { return printed(1, "boom"); };
  store.reload();
  settle();
  EXPECT_TRUE(store.failed());
  EXPECT_EQ(store.items().size(), 1);
  EXPECT_EQ(store.total(), 1);

  answer = [](const QStringList&) { return EngineOutcome{std::nullopt, "engine not found"}; };
  store.reload();
  settle();
  EXPECT_TRUE(store.failed());

  // An empty page is a success, unlike the two failures before it: it clears the failure and
  // empties the list.
  answer = [](const QStringList&) { return printed(0, pageJson(0, {})); };
  store.reload();
  settle();
  EXPECT_FALSE(store.failed());
  EXPECT_TRUE(store.items().isEmpty());
}

TEST_F(ScriptedStore, AbsentCountsTakeTheirDefaults) {
  store.set({});
  answer = [](const QStringList&) {
    return printed(0, pageJson(0, {}, R"(, "trash_days": 7, "thumbs_backfilled": false, "hidden": 2)"));
  };
  store.reload();
  settle();
  EXPECT_EQ(store.trashDays(), 7);
  EXPECT_FALSE(store.backfilled());
  EXPECT_EQ(store.hiddenCount(), 2);
  // Fields missing from a page go back to their defaults instead of keeping the last values, so
  // the trash days return from 7 to 30.
  answer = [](const QStringList&) { return printed(0, pageJson(0, {})); };
  store.reload();
  settle();
  EXPECT_EQ(store.trashDays(), 30);
  EXPECT_TRUE(store.backfilled());
  EXPECT_EQ(store.hiddenCount(), 0);
  EXPECT_TRUE(store.allTags().isEmpty());
}

TEST_F(ScriptedStore, DaysAreRunsOfEqualDaysAndRepeatedKeysMapToTheirFirstPlace) {
  store.set({item("a", "2024-05-02"), item("b", "2024-05-02"), item("c", "2024-05-01")});
  ASSERT_EQ(store.days().size(), 2);
  EXPECT_EQ(store.days()[0].count, 2);
  // Only neighbours share a group: the first "a" stands alone, then "b", then "c" with the second
  // "a", which makes three. set() keeps the repeated key, unlike an appended page.
  store.set({item("a", "2024-05-01"), item("b", "2024-05-02"), item("c", "2024-05-01"), item("a", "2024-05-01")});
  EXPECT_EQ(store.days().size(), 3);
  EXPECT_EQ(store.index().value("a"), 0);
  EXPECT_EQ(store.index().value("c"), 2);
}

TEST_F(ScriptedStore, AnAppendedPageDropsPhotosAlreadyLoaded) {
  // Between two pages the library changed: the second page repeats "b".
  answer = [](const QStringList& args) {
    // The third argument is the offset. The first page asks from 0, the next from 2, the number of
    // photos loaded by then.
    if (args.at(2) == "0") {
      return printed(0, pageJson(3, {itemJson("a", "2024-05-03"), itemJson("b", "2024-05-02")}));
    }
    return printed(0, pageJson(3, {itemJson("b", "2024-05-02"), itemJson("c", "2024-05-02")}));
  };
  store.reload();
  settle();
  store.loadMore();
  // The flag is set before the runner is called, so it can be checked at once.
  EXPECT_TRUE(store.loading());
  store.loadMore();  // in flight: nothing more
  settle();
  QStringList keys;
  for (const LibraryItem& i : store.items()) keys << i.key;
  EXPECT_EQ(keys, (QStringList{"a", "b", "c"}));
  // "c" continues the day of "b" past the repeat that was left out.
  EXPECT_EQ(store.days(), (QList<LibraryDay>{{"2024-05-03", 0, 1}, {"2024-05-02", 1, 2}}));
  EXPECT_EQ(store.days()[1].of(store.items())[1].key, "c");
  EXPECT_EQ(calls.size(), 2);
  // Three photos are loaded and the total is three, so no load starts.
  store.loadMore();  // all loaded
  EXPECT_FALSE(store.loading());
}

TEST_F(ScriptedStore, PatchChangesOnlyLoadedItemsOfTheKeys) {
  store.set({item("a", "2024-05-02"), item("b", "2024-05-02")});
  store.patch({"a", "zz"}, 3, std::nullopt);
  EXPECT_EQ(store.items()[0].rating, 3);
  EXPECT_FALSE(store.items()[1].rating);
  // The pick is wrapped twice: a bare nullopt, as in the call above, keeps the pick, while a
  // present value sets it. Here the rating is the one kept.
  store.patch({"a", "b"}, std::nullopt, std::optional<qint64>(-1));
  EXPECT_EQ(store.items()[0].rating, 3);
  EXPECT_EQ(store.days()[0].of(store.items())[1].pick, -1);
}

class StoreOnEngine : public testing::RealLibrary {};

TEST_F(StoreOnEngine, PagesThroughTheLibraryByViewNewestDayFirst) {
  build(7, 3);  // days of 3, 3 and 1 photos
  EngineGateway gateway(engine());
  // Pages of four make the first page end inside the second day. The gateway is declared first so
  // that it outlives the store.
  LibraryStore store(LibraryStore::engineRunner(gateway), 4);
  // Asks for loaded() as well, because a store that has not started a load is not loading either.
  auto idle = [&] { return waitFor([&] { return store.loaded() && !store.loading(); }); };
  store.reload();
  ASSERT_TRUE(idle());
  ASSERT_FALSE(store.failed());
  EXPECT_EQ(store.total(), 7);
  EXPECT_EQ(store.items().size(), 4);
  EXPECT_FALSE(store.backfilled());
  ASSERT_EQ(store.days().size(), 2);
  EXPECT_EQ(store.days()[0].day, "2024-06-30");
  EXPECT_EQ(store.days()[0].of(store.items())[0].name, "IMG_0001.JPG");
  // One photo of a day of three: the group counts what is loaded. The next page extends this group
  // rather than opening another for the same day.
  EXPECT_EQ(store.days()[1].count, 1);
  store.loadMore();
  ASSERT_TRUE(idle());
  EXPECT_EQ(store.items().size(), 7);
  EXPECT_EQ(store.days().size(), 3);
  EXPECT_EQ(store.items().last().name, "IMG_0007.JPG");
  EXPECT_EQ(store.index().value(store.items()[5].key), 5);

  // Marks and ratings through the engine, then the views and filters.
  const QString keys = path("keys.txt");
  writeFile(keys, (store.items()[0].key + "\n" + store.items()[1].key).toUtf8());
  for (const QStringList& args : {QStringList{"hide"}, QStringList{"rate", "--stars", "4"}}) {
    ASSERT_EQ(testing::runToEnd(engine(), args + QStringList{"--keys", keys}).run->status, 0);
  }
  // The file is reused for the last photo alone. Of seven photos two are now hidden and one
  // deleted, which leaves the four expected below.
  writeFile(keys, store.items()[6].key.toUtf8());
  for (const QStringList& args : {QStringList{"rate", "--stars", "4"}, QStringList{"delete"}}) {
    ASSERT_EQ(testing::runToEnd(engine(), args + QStringList{"--keys", keys}).run->status, 0);
  }
  store.reload();
  ASSERT_TRUE(idle());
  EXPECT_EQ(store.total(), 4);
  EXPECT_EQ(store.hiddenCount(), 2);
  EXPECT_EQ(store.deletedCount(), 1);
  store.setMinStars(4);
  ASSERT_TRUE(idle());
  EXPECT_EQ(store.total(), 0) << "the rated photos are hidden or deleted";
  store.setView(LibraryView::hidden);
  ASSERT_TRUE(idle());
  EXPECT_EQ(store.total(), 2);
  EXPECT_EQ(store.items()[0].rating, 4);
  // The star filter does not apply in Recently Deleted.
  store.setMinStars(5);
  // The deleted photo has four stars, so a minimum of five would leave it out if it took part. The
  // load started by setMinStars() is superseded here without being waited for.
  store.setView(LibraryView::deleted);
  ASSERT_TRUE(idle());
  EXPECT_EQ(store.total(), 1);
  EXPECT_EQ(store.items()[0].name, "IMG_0007.JPG");
}

}  // namespace
}  // namespace qf::app
