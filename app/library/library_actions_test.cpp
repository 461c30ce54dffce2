/*
 * Drives the library page's actions against a real engine on a library built for each test, and
 * checks both what shows at once and what the engine kept. Keys go into the selection, an action
 * queues a command on the model, the test waits for the queue to drain, and the store is then
 * reloaded so that counts and ratings come from the engine. Undo offers appear only after that
 * wait, so checks made before and after it mean different things. Questions are answered and
 * recorded by the prompts object. Some tests put invented items into the store to reach cases the
 * built library lacks.
 */
#include "app/library/library_actions.h"

#include <QDir>

#include <gtest/gtest.h>

#include "app/library/library_fixture.h"

namespace qf::app {
namespace {

using testing::waitFor;

// The members are destroyed in reverse order, so the actions, which hold references to the
// selection, the prompts and the store, go first. The base destructor then still waits for
// commands left in the queue.
class ActionsOnEngine : public testing::RealLibrary {
 protected:
  void SetUp() override {
    // Six photos at three a day give two days: numbers 1 to 3 on the newest day, 4 to 6 on the day
    // before. This must come before the first model() call, since it makes the state directory and
    // writes the config the model is pointed at.
    build(6, 3);
    store = std::make_unique<LibraryStore>(LibraryStore::engineRunner(model().gateway()));
    actions = std::make_unique<LibraryActions>(model(), *store, selection, prompts);
    reload();
  }
  // A failed ASSERT here leaves only this helper, not the test that called it, so a test goes on
  // with whatever the store holds.
  void reload() {
    store->reload();
    ASSERT_TRUE(waitFor([&] { return store->loaded() && !store->loading(); }));
    ASSERT_FALSE(store->failed());
  }
  // Runs what the actions queued, then shows the engine's state.
  void finish() {
    // The queue has to be empty before the reload; a reload started earlier could show the library
    // as it was before the command.
    settleModel();
    reload();
  }
  // Positions count in the store's present order and view, and each must be below the number of
  // loaded items. Keys are fixed at the time of the call, so a test selects again after changing
  // the view.
  void select(std::initializer_list<int> positions) {
    selection.selected.clear();
    for (int p : positions) selection.selected.insert(store->items()[p].key);
  }
  QStringList names() const {
    QStringList out;
    for (const LibraryItem& i : store->items()) out << i.name;
    return out;
  }
  void showView(LibraryView view) {
    store->setView(view);
    ASSERT_TRUE(waitFor([&] { return !store->loading(); }));
  }
  // Every photo back in Photos, but those removed: they are forgotten.
  void putBack() {
    // Each view is emptied with the command that fits it. Hidden comes last, so a photo that a
    // restore put back there would still be unhidden.
    for (LibraryView view : {LibraryView::removed, LibraryView::deleted, LibraryView::hidden}) {
      showView(view);
      if (store->total() < 1) continue;
      selection.selected = allKeys(store->items());
      if (view == LibraryView::removed) actions->allowReimport();
      if (view == LibraryView::deleted) actions->restore();
      if (view == LibraryView::hidden) actions->unhide();
      finish();
    }
  }

  std::unique_ptr<LibraryStore> store;
  LibrarySelection selection;
  testing::RecordingPrompts prompts;
  std::unique_ptr<LibraryActions> actions;
};

TEST_F(ActionsOnEngine, HideAndDeleteOfferAnUndoThatWorksAfterTheirKeyFilesAreGone) {
  select({0, 1});
  actions->hide();
  EXPECT_FALSE(actions->undo()) << "offered before the engine said it was done";
  EXPECT_TRUE(selection.selected.isEmpty());
  finish();
  ASSERT_TRUE(actions->undo());
  EXPECT_EQ(actions->undo()->label, "Hid 2 photos");
  EXPECT_EQ(store->total(), 4);
  EXPECT_EQ(store->hiddenCount(), 2);
  // The undo keeps the keys, not the file.
  QDir(state() + "/selections").removeRecursively();
  // The directory for key lists was just deleted as a whole, so this passes only if taking the
  // undo makes both the directory and a new file from the keys in the offer.
  actions->takeUndo();
  EXPECT_FALSE(actions->undo());
  finish();
  EXPECT_EQ(store->total(), 6);
  EXPECT_EQ(store->hiddenCount(), 0);

  select({2});
  actions->deleteSelected();
  EXPECT_TRUE(prompts.questions.isEmpty()) << "20 or fewer: no question";
  finish();
  ASSERT_TRUE(actions->undo());
  EXPECT_EQ(actions->undo()->label, "Moved 1 photo to Recently Deleted");
  EXPECT_EQ(store->deletedCount(), 1);
  actions->takeUndo();
  finish();
  EXPECT_EQ(store->deletedCount(), 0);
  EXPECT_EQ(store->total(), 6);
}

// An undo offer stays only while its command would undo what its label
// says: another action that moves any of its photos takes it away, one that
// only marks them does not.
TEST_F(ActionsOnEngine, AnUndoGoesOnceAnotherActionMovesItsPhotos) {
  // The cases share one library, and putBack() forgets removed photos. The first four keep all 6,
  // "removed now" leaves 5, and the last empties 2 more, so a new case placed after these has
  // fewer photos to choose from. Where an action touches just one of the two photos, the offer for
  // both must still go.
  const struct {
    const char* name;
    bool hideFirst;  // else delete
    std::function<void()> then;  // in the view the photos went to
    std::optional<QString> offer;  // after it
  } cases[] = {
      {"unhidden", true, [&] { select({1}); actions->unhide(); }, std::nullopt},
      {"deleted from Hidden", true, [&] { select({0}); actions->deleteSelected(); },
       "Moved 1 photo to Recently Deleted"},
      {"rated in Hidden", true, [&] { select({0, 1}); actions->mark({"rate", "--stars", "2"}); }, "Hid 2 photos"},
      {"restored", false, [&] { select({0}); actions->restore(); }, std::nullopt},
      {"removed now", false, [&] { select({1}); actions->removeNow(); }, std::nullopt},
      {"Recently Deleted emptied", false, [&] { actions->emptyRecentlyDeleted(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    showView(LibraryView::photos);
    select({0, 1});
    c.hideFirst ? actions->hide() : actions->deleteSelected();
    finish();
    ASSERT_TRUE(actions->undo());
    showView(c.hideFirst ? LibraryView::hidden : LibraryView::deleted);
    // Exactly two also shows that the case before left nothing behind in this view.
    ASSERT_EQ(store->total(), 2);
    c.then();
    finish();
    EXPECT_FALSE(model().lastResultIsError()) << model().lastResult().value_or("").toStdString();
    EXPECT_EQ(actions->undo() ? std::optional<QString>(actions->undo()->label) : std::nullopt, c.offer);
    // Dropped here so that an offer surviving this case, as after rating, cannot satisfy the next
    // case's check that its own hide or delete made one.
    actions->dismissUndo();
    putBack();
  }
}

// An engine that is killed at an unhide and fails a restore, and runs every
// other command as the real one does.
class ActionsOnAFailingEngine : public ActionsOnEngine {
 protected:
  void SetUp() override {
    build(6, 3);
    // Set before the first model() call, because the model copies the engine setup once when it is
    // made. The library itself is already built by then, with the real engine.
    program_ = path("failing-engine");
    // The shell kills itself on unhide, so that run ends by a signal with no exit status, while
    // restore ends with status 1 and a message. For other commands exec replaces the shell, so
    // output and status are the real engine's own.
    testing::writeFile(program_, QString("#!/bin/sh\ncase \"$1\" in\n"
                                "  unhide) kill -KILL $$ ;;\n"
                                "  restore) echo 'error: the records could not be written' >&2; exit 1 ;;\n"
                                "esac\nexec '%1' \"$@\"\n")
                            .arg(testing::kRealEngine)
                            .toUtf8());
    ASSERT_TRUE(QFile::setPermissions(program_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    store = std::make_unique<LibraryStore>(LibraryStore::engineRunner(model().gateway()));
    actions = std::make_unique<LibraryActions>(model(), *store, selection, prompts);
    reload();
  }
};

// An Undo stays until the engine says it was done; an action that failed
// takes no other action's Undo away.
TEST_F(ActionsOnAFailingEngine, AnUndoStaysUntilItIsDone) {
  select({0, 1});
  actions->hide();
  finish();
  ASSERT_TRUE(actions->undo());
  actions->takeUndo();
  finish();
  ASSERT_TRUE(actions->undo());
  EXPECT_EQ(actions->undo()->label, "Hid 2 photos");
  EXPECT_EQ(model().lastResult(),
            "undoing ended unexpectedly (the engine was killed) — nothing was undone; Undo is still offered");
  EXPECT_TRUE(model().lastResultIsError());
  EXPECT_EQ(store->hiddenCount(), 2);

  // The delete succeeds and touches a photo that was never hidden; its offer takes the place of
  // the one for the hide, as only one is held.
  select({0});
  actions->deleteSelected();
  finish();
  ASSERT_TRUE(actions->undo());
  EXPECT_EQ(actions->undo()->label, "Moved 1 photo to Recently Deleted");
  showView(LibraryView::deleted);
  select({0});
  actions->restore();
  finish();
  EXPECT_EQ(model().lastResult(), "error: the records could not be written");
  ASSERT_TRUE(actions->undo()) << "a restore that failed restored nothing";
  EXPECT_EQ(actions->undo()->label, "Moved 1 photo to Recently Deleted");
  EXPECT_EQ(store->total(), 1);
}

TEST_F(ActionsOnEngine, RatingsAndFlagsShowAtOnceAndTheEngineKeepsThem) {
  select({0, 1});
  actions->mark({"rate", "--stars", "3"});
  // No events have been waited for yet, so this value can only come from the store's patch. The
  // checks after finish() read the engine's records instead.
  EXPECT_EQ(store->items()[0].rating, 3) << "before the engine answers";
  actions->mark({"reject"});
  EXPECT_EQ(store->items()[1].pick, -1);
  EXPECT_EQ(selection.selected.size(), 2) << "the selection stays";
  finish();
  EXPECT_EQ(store->items()[0].rating, 3);
  EXPECT_EQ(store->items()[1].pick, -1);
  EXPECT_EQ(store->items()[2].rating.value_or(0), 0);
  select({1});
  actions->mark({"unflag"});
  actions->mark({"rate", "--stars", "0"});
  finish();
  // An unflagged photo must have no pick value at all, whereas a rating of zero may be stored as 0
  // or be absent; value_or(0) accepts both.
  EXPECT_FALSE(store->items()[1].pick);
  EXPECT_EQ(store->items()[1].rating.value_or(0), 0);
}

TEST_F(ActionsOnEngine, RemovalAsksWithTheCountSentAndReimportForgetsThem) {
  select({0, 1, 2});
  actions->deleteSelected();
  finish();
  showView(LibraryView::deleted);
  ASSERT_EQ(store->total(), 3);
  EXPECT_TRUE(store->items()[0].removes_on);
  // Two selected, plus a key that is no longer loaded: only two are sent.
  select({0, 1});
  selection.selected.insert("not-loaded");
  // Refusing first shows that the question alone changes nothing: the selection is kept, and the
  // second call asks about the same two photos.
  prompts.answer = false;
  actions->removeNow();
  ASSERT_EQ(prompts.questions.size(), 1);
  EXPECT_EQ(prompts.questions[0].message, "Remove 2 photos now?");
  EXPECT_TRUE(prompts.questions[0].informative.contains(" move to the Trash"));
  prompts.answer = true;
  actions->removeNow();
  finish();
  EXPECT_EQ(store->total(), 1);
  EXPECT_EQ(store->removedCount(), 2);
  // Everything still in Recently Deleted, asked with its size.
  actions->emptyRecentlyDeleted();
  EXPECT_EQ(prompts.questions.last().message, "Remove 1 photo now?");
  EXPECT_TRUE(prompts.questions.last().informative.contains(" ("));
  finish();
  EXPECT_EQ(store->total(), 0);
  EXPECT_EQ(store->removedCount(), 3);

  showView(LibraryView::removed);
  select({0});
  actions->allowReimport();
  EXPECT_EQ(prompts.questions.last().message, "Allow 1 removed photo to be imported again?");
  finish();
  // The view is still the removed one, so the total counts removed photos: 3 less the 1 forgotten.
  EXPECT_EQ(store->total(), 2);
}

TEST_F(ActionsOnEngine, NothingRunsWithoutALoadedPhoto) {
  selection.selected = {"gone-1", "gone-2"};
  actions->deleteSelected();
  actions->hide();
  EXPECT_FALSE(actions->run(ModelAction::verifySelection, {"audit", "--full"}));
  EXPECT_FALSE(actions->undo());
  EXPECT_FALSE(model().busy());
  EXPECT_TRUE(prompts.questions.isEmpty());
}

TEST_F(ActionsOnEngine, ExportCopiesTheChosenPhotosToTheFolderChosen) {
  select({0, 2});
  prompts.folder = path("exported");
  QDir().mkpath(*prompts.folder);
  actions->exportSelected();
  EXPECT_EQ(prompts.questions.last().message, "Quietframe copies the 2 selected photos here and verifies each copy.");
  settleModel();
  EXPECT_FALSE(model().lastResultIsError()) << model().lastResult().value_or("").toStdString();
  // entryList() sorts by name, so the comparison also needs item 0 to come before item 2 in name
  // order. The store is not reloaded after the export, so the positions still mean the selected
  // photos.
  const QStringList files = QDir(*prompts.folder).entryList({"*.JPG"}, QDir::Files);
  EXPECT_EQ(files, (QStringList{store->items()[0].name, store->items()[2].name}));
}

TEST_F(ActionsOnEngine, RevealShowsWhatIsReachableAndCountsTheRest) {
  // A fake record without a reachable copy next to a real one.
  QList<LibraryItem> items = store->items();
  // Only the store's copy of the item loses its file; the engine's record and the file on disk
  // stay. With one of two reachable the result line is a plain notice, and with none it is an
  // error.
  items[1].file.reset();
  store->set(items);
  select({0, 1});
  actions->reveal();
  EXPECT_EQ(prompts.revealed, QStringList{*items[0].file});
  EXPECT_EQ(model().lastResult().value_or(""),
            "1 of these aren't on this computer or a connected drive — connect a backup drive that holds them");
  EXPECT_FALSE(model().lastResultIsError());
  select({1});
  prompts.revealed.clear();
  actions->reveal();
  EXPECT_TRUE(prompts.revealed.isEmpty());
  EXPECT_TRUE(model().lastResultIsError());
}

TEST_F(ActionsOnEngine, DeletingMoreThanTwentyAsksWithSizeAndTrashDays) {
  QList<LibraryItem> many;
  for (int i = 0; i < 21; ++i) {
    LibraryItem item = store->items()[i % 6];
    // The 21 items are copies of 6 real ones, and the selection is a set of keys: without a key of
    // its own for each, it would shrink to 6 and stay below the limit for asking. The sizes add up
    // to 21,000 bytes, and 21,000 / 1,024 gives the 20.5 KiB in the question.
    item.key = QString("k%1").arg(i);
    item.size = 1000;
    many << item;
  }
  store->set(many);
  selection.selected = allKeys(many);
  // The refusal also keeps the invented keys from being sent to the engine.
  prompts.answer = false;
  actions->deleteSelected();
  ASSERT_EQ(prompts.questions.size(), 1);
  EXPECT_EQ(prompts.questions[0].message, "Delete 21 photos (20.5 KiB)?");
  EXPECT_EQ(prompts.questions[0].informative,
            "They move to Recently Deleted. Every copy stays for 30 days, and Restore brings them back.");
  EXPECT_FALSE(model().busy());
}

// Select All and an action at once, on a library of 10,000 photos of which
// a page of 400 is loaded: until the engine has listed them all the
// selection is not known whole, the action waits, and then it acts on all
// 10,000. Its key list is gone once it ended.
class ActionsOnALargeLibrary : public testing::RealLibrary {};

TEST_F(ActionsOnALargeLibrary, SelectAllThenHideAtOnceHidesEveryPhoto) {
  // build() uses ASSERT, which returns only from build(); the wrapper ends the test too. Plain
  // bytes in place of images keep 10,000 files quick to make.
  ASSERT_NO_FATAL_FAILURE(build(10000, 2500, false));
  LibraryStore store(LibraryStore::engineRunner(model().gateway()));
  LibrarySelection selection;
  testing::RecordingPrompts prompts;
  LibraryActions actions(model(), store, selection, prompts);
  store.reload();
  ASSERT_TRUE(waitFor([&] { return store.loaded() && !store.loading(); }));
  ASSERT_FALSE(store.failed());
  ASSERT_EQ(store.total(), 10000);
  ASSERT_EQ(store.items().size(), LibraryStore::kPageSize);

  actions.selectAll();
  // Called with no wait in between, so the engine's list, which is delivered later on the main
  // thread, cannot have arrived. Waiting here first would no longer test an action held back.
  actions.hide();
  EXPECT_TRUE(actions.selecting());
  EXPECT_FALSE(actions.undo()) << "nothing acted on before the selection is whole";
  ASSERT_TRUE(waitFor([&] { return actions.undo().has_value(); }, 120'000));
  // The label is built with photoCount() because the digit grouping follows the user's locale.
  EXPECT_EQ(actions.undo()->label, "Hid " + photoCount(10000));
  EXPECT_EQ(actions.undo()->keys.size(), 10000);
  EXPECT_TRUE(selection.selected.isEmpty());
  settleModel();
  store.reload();
  ASSERT_TRUE(waitFor([&] { return !store.loading(); }));
  EXPECT_EQ(store.total(), 0);
  EXPECT_EQ(store.hiddenCount(), 10000);
  EXPECT_TRUE(QDir(state() + "/selections").entryList(QDir::Files).isEmpty());
}

}  // namespace
}  // namespace qf::app
