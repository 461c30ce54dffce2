/*
 * Turns the library's selection into engine commands and keeps the offers to undo them. A command
 * on the selection first asks waits(), which puts it off while Select All is still listing photos.
 * Then runOn() has the keys written to a file and starts the action with that file's path as its
 * last argument. The model reports the end of an action with the same arguments, and actionEnded()
 * matches them against its records to make, restore or withdraw an offer. Those records live on
 * the model; changed() tells listeners to read the state again.
 */
#include "app/library/library_actions.h"

#include <QCollator>
#include <QLocale>
#include <QMap>

#include <algorithm>

#include "app/core/engine_problem.h"
#include "app/core/formatters.h"
#include "app/library/tag_logic.h"

namespace qf::app {

QString photoCount(qint64 n) { return counted(n, "photo", "photos"); }

LibraryActions::LibraryActions(Model& model, LibraryStore& store, LibrarySelection& selection,
                               LibraryPrompts& prompts, QObject* parent)
    : QObject(parent), model_(model), store_(store), selection_(selection), prompts_(prompts) {
  // This fires for actions started elsewhere too, so actionEnded() must recognise its own by their
  // arguments.
  connect(&model_, &Model::actionEnded, this,
          [this](ModelAction, const QStringList& args, bool succeeded) { actionEnded(args, succeeded); });
}

// Walks the store rather than the selection, because a QSet has no order: the result follows the
// view. Selected photos that are not loaded are missing from it.
QList<LibraryItem> LibraryActions::selectedItems() const {
  QList<LibraryItem> out;
  for (const LibraryItem& item : store_.items()) {
    if (selection_.selected.contains(item.key)) out.append(item);
  }
  return out;
}

// Loaded photos come first, then those known only from the full listing; editTags() depends on
// this order. The index() test keeps a photo found in both from being added twice.
QStringList LibraryActions::selectedKeys() const {
  QStringList keys;
  for (const LibraryItem& item : selectedItems()) keys << item.key;
  for (const ListedPhoto& photo : store_.listed()) {
    if (selection_.selected.contains(photo.key) && !store_.index().contains(photo.key)) keys << photo.key;
  }
  return keys;
}

// Splits the selection as selectedKeys() does, so the size and the count shown in a question cover
// the same photos.
qint64 LibraryActions::selectedBytes() const {
  qint64 bytes = 0;
  for (const LibraryItem& item : selectedItems()) bytes += item.size;
  for (const ListedPhoto& photo : store_.listed()) {
    if (selection_.selected.contains(photo.key) && !store_.index().contains(photo.key)) bytes += photo.size;
  }
  return bytes;
}

// Turns false as soon as the selection differs from the one Select All began with, even though the
// listing's answer is still to come.
bool LibraryActions::selecting() const { return selectingFrom_ && selection_.selected == *selectingFrom_; }

// Drops selected photos that have left the view. It holds off while Select All runs and while the
// store is unloaded or failed, when a missing key proves nothing.
void LibraryActions::keepToView() {
  if (selecting() || !store_.loaded() || store_.failed() || selection_.selected.isEmpty()) return;
  // With 200 of 500 photos loaded, a key found only in the listing may lie further down and is
  // kept. With all 200 of 200 loaded, such a key has left the view and goes.
  const bool allLoaded = store_.items().size() >= store_.total();
  QSet<QString> kept;
  for (const QString& key : std::as_const(selection_.selected)) {
    if (store_.index().contains(key) || (!allLoaded && store_.listedPhoto(key))) kept.insert(key);
  }
  if (kept.size() == selection_.selected.size()) return;
  selection_.selected = kept;
  emit changed();
}

// True means that the action was stored and the caller must return at once. One action is held: a
// later one replaces it.
bool LibraryActions::waits(std::function<void()> action) {
  if (!selecting()) return false;
  afterSelecting_ = std::move(action);
  return true;
}

// Empty means that the caller must stop. An empty selection is passed over silently; one whose
// photos have all left the view is reported and cleared.
QStringList LibraryActions::keysToSend() {
  QStringList keys = selectedKeys();
  if (keys.isEmpty() && !selection_.selected.isEmpty()) {
    // The message counts the selection, so it has to be built before clearSelection().
    model_.setLastResult("None of the " + photoCount(selection_.selected.size()) +
                             " selected is in this view any more — nothing was done",
                         true);
    clearSelection();
  }
  return keys;
}

namespace {
// Kept as a property of the model, not as a field here, so another LibraryActions on the same
// model sees the same offer.
constexpr const char* kUndoProperty = "libraryUndo";
// The offers whose action has not ended yet, each with the action's arguments.
constexpr const char* kWaitingProperty = "libraryUndoWaiting";
// The offer taken, with its command's arguments, until that command ends: it
// is offered again unless the engine says it was done.
constexpr const char* kTakingProperty = "libraryUndoTaking";
// The actions that move photos and have not ended yet, each with its
// arguments and the keys it moves ("all": every photo of Recently Deleted):
// the offers on those photos go once the engine says it moved them.
constexpr const char* kMovingProperty = "libraryUndoMoving";

QVariantMap kept(const UndoOffer& offer) {
  return QVariantMap{{"label", offer.label}, {"verb", offer.verb}, {"keys", offer.keys}};
}

// Reverses kept(). Extra entries such as "args" are ignored, so it reads waiting and taken offers
// too.
UndoOffer offerOf(const QVariantMap& kept) {
  return UndoOffer{kept.value("label").toString(), kept.value("verb").toString(), kept.value("keys").toStringList()};
}

// The actions after which a photo is no longer where an undo offer left it.
bool movesPhotos(ModelAction action) {
  // An action added to ModelAction that moves photos belongs in this list; otherwise offers on
  // those photos would outlive it.
  switch (action) {
    case ModelAction::hide:
    case ModelAction::unhide:
    case ModelAction::trash:
    case ModelAction::restore:
    case ModelAction::removeNow:
    case ModelAction::forget:
      return true;
    default:
      return false;
  }
}
}  // namespace

std::optional<UndoOffer> LibraryActions::undo() const {
  const QVariantMap offer = model_.property(kUndoProperty).toMap();
  if (offer.isEmpty()) return std::nullopt;
  return offerOf(offer);
}

// Setting an invalid QVariant removes the property, which undo() reads as no offer. This does not
// emit changed(); callers do that.
void LibraryActions::setUndo(const std::optional<UndoOffer>& offer) {
  model_.setProperty(kUndoProperty, offer ? QVariant(kept(*offer)) : QVariant());
}

// property() returns a copy, so the longer list has to be written back.
void LibraryActions::offerWhenDone(const QStringList& args, const UndoOffer& offer) {
  QVariantList waiting = model_.property(kWaitingProperty).toList();
  QVariantMap entry = kept(offer);
  entry.insert("args", args);
  waiting.append(entry);
  model_.setProperty(kWaitingProperty, waiting);
}

// No keys stands for the whole of Recently Deleted. This gets its own "all" flag because an absent
// list would read back as an empty one.
void LibraryActions::movesWhenDone(const QStringList& args, const std::optional<QStringList>& keys) {
  QVariantList moving = model_.property(kMovingProperty).toList();
  moving.append(QVariantMap{{"args", args}, {"keys", keys ? QVariant(*keys) : QVariant()}, {"all", !keys}});
  model_.setProperty(kMovingProperty, moving);
}

// Handles the end of an undo first and stops there. For other actions it takes out the action's
// own offer, withdraws older offers on the photos moved, then sets the new one. Deleting photos
// just hidden thus replaces "Hid 3 photos" with the offer to restore them.
void LibraryActions::actionEnded(const QStringList& args, bool succeeded) {
  const QVariantMap taking = model_.property(kTakingProperty).toMap();
  if (!taking.isEmpty() && taking.value("args").toStringList() == args) {
    model_.setProperty(kTakingProperty, QVariant());
    // The record is already removed here, so the failed offer has to be put back. An offer made in
    // the meantime keeps its place.
    if (!succeeded) {
      // Nothing was undone: the offer stands, and the line says so.
      if (!undo()) setUndo(offerOf(taking));
      // Keeps the reason the model already gave, and its warning state, and adds to it.
      model_.setLastResult(model_.lastResult().value_or(QStringLiteral("undoing failed")) +
                               " — nothing was undone; Undo is still offered",
                           true, model_.lastResultWarning());
    }
    emit changed();
    return;
  }
  // This action's own offer, taken out before the offers on the photos it
  // moved go.
  std::optional<UndoOffer> made;
  QVariantList waiting = model_.property(kWaitingProperty).toList();
  // Takes the first match and leaves the loop, since takeAt() has shortened the list being walked.
  for (qsizetype i = 0; i < waiting.size(); ++i) {
    if (waiting.at(i).toMap().value("args").toStringList() != args) continue;
    made = offerOf(waiting.takeAt(i).toMap());
    model_.setProperty(kWaitingProperty, waiting);
    break;
  }
  QVariantList moving = model_.property(kMovingProperty).toList();
  for (qsizetype i = 0; i < moving.size(); ++i) {
    const QVariantMap entry = moving.at(i).toMap();
    if (entry.value("args").toStringList() != args) continue;
    moving.removeAt(i);
    model_.setProperty(kMovingProperty, moving);
    // A failed one moved nothing: the offers on its photos still undo what
    // they say.
    if (succeeded)
      withdrawOffersOn(entry.value("all").toBool() ? std::nullopt
                                                   : std::optional<QStringList>(entry.value("keys").toStringList()));
    break;
  }
  // Nothing more to announce: withdrawOffersOn() emits changed() itself when it removes the
  // current offer.
  if (!made) return;
  // A later hide or delete replaces the offer only once it was done.
  if (succeeded) setUndo(made);
  emit changed();
}

// Clears matching offers from all three places they can be: current, waiting for their action to
// end, and being taken. One moved photo is enough to drop a whole offer, since it could no longer
// be undone as worded.
void LibraryActions::withdrawOffersOn(const std::optional<QStringList>& keys) {
  const std::optional<QSet<QString>> moved =
      keys ? std::optional<QSet<QString>>(QSet<QString>(keys->begin(), keys->end())) : std::nullopt;
  const auto names = [&](const UndoOffer& offer) {
    // Emptying Recently Deleted affects offers to restore; an offer to unhide concerns photos that
    // are elsewhere.
    if (!moved) return offer.verb == QStringLiteral("restore");
    return std::any_of(offer.keys.cbegin(), offer.keys.cend(),
                       [&](const QString& key) { return moved->contains(key); });
  };
  bool withdrawn = false;
  if (const auto offer = undo(); offer && names(*offer)) {
    setUndo(std::nullopt);
    withdrawn = true;
  }
  QVariantList waiting = model_.property(kWaitingProperty).toList();
  const qsizetype before = waiting.size();
  waiting.removeIf([&](const QVariant& entry) { return names(offerOf(entry.toMap())); });
  if (waiting.size() != before) model_.setProperty(kWaitingProperty, waiting);
  // With this record gone, a failed undo is not offered again for photos that have since moved.
  if (const QVariantMap taking = model_.property(kTakingProperty).toMap(); !taking.isEmpty() && names(offerOf(taking)))
    model_.setProperty(kTakingProperty, QVariant());
  // Waiting and taken offers are not what undo() returns, so removing them alone needs no signal.
  if (withdrawn) emit changed();
}

// Without the first test an empty view would count as fully selected, since 0 >= 0.
bool LibraryActions::allSelected() const {
  return store_.total() >= 1 && selectedKeys().size() >= store_.total();
}

// Selects the loaded photos at once and adds the rest when the store has listed them. `then` runs
// after a complete selection and is dropped if the listing fails or the selection changes.
void LibraryActions::selectAll(std::function<void()> then) {
  const QSet<QString> loaded = allKeys(store_.items());
  selection_.selected = loaded;
  afterSelecting_ = {};
  if (store_.items().size() >= store_.total()) {
    selectingFrom_.reset();
    emit changed();
    if (then) then();
    return;
  }
  // This copy marks the listing as under way and is also what its answer is checked against.
  selectingFrom_ = loaded;
  emit changed();
  store_.listAll([this, loaded, then](const std::optional<QList<ListedPhoto>>& photos, const EngineOutcome& outcome) {
    // An unset marker differs from `loaded` too, so an answer that comes after the wait was
    // settled does nothing.
    if (selectingFrom_ != loaded) return;  // a later Select All waits for its own list
    selectingFrom_.reset();
    // The marker is reset before the stored action runs, or waits() would put that action off
    // again. Moving it out first also lets it store a new one.
    std::function<void()> waiting = std::move(afterSelecting_);
    afterSelecting_ = {};
    const bool asked = waiting || then;
    // The newer selection stays as it is; the stored action was meant for another set of photos
    // and is dropped.
    if (selection_.selected != loaded) {  // chosen otherwise meanwhile
      if (asked) model_.setLastResult("Nothing was done: the selection changed while every photo was being listed", true);
      emit changed();
      return;
    }
    // The loaded photos stay selected, but no action runs on them: it was asked for every photo.
    if (!photos) {
      QString why = queryProblem(outcome, "to list every photo", model_.gateway().setup().searchPaths);
      if (why.isEmpty()) why = "the engine's list could not be read.";
      model_.setLastResult("Only the " + photoCount(loaded.size()) + " shown are selected: " + why +
                               (asked ? " Nothing was done." : ""),
                           true);
      emit changed();
      return;
    }
    for (const ListedPhoto& photo : *photos) selection_.selected.insert(photo.key);
    emit changed();
    if (then) then();
    if (waiting) waiting();
  });
}

// Does not touch selectingFrom_: a pending Select All notices the changed selection when its
// answer arrives.
void LibraryActions::clearSelection() {
  selection_.selected.clear();
  emit changed();
}

// The value is the path of the key file; callers here use it just to tell whether the action was
// started.
std::optional<QString> LibraryActions::run(ModelAction action, const QStringList& args) {
  const auto ran = runOn(action, args);
  return ran ? std::optional<QString>(ran->last()) : std::nullopt;
}

// No value means that nothing was started. Otherwise the result is the full argument list, which
// offerWhenDone() needs because actionEnded() compares the whole list.
std::optional<QStringList> LibraryActions::runOn(ModelAction action, const QStringList& args) {
  const QStringList keys = keysToSend();
  if (keys.isEmpty()) return std::nullopt;
  const auto file = model_.selectionFile(keys);
  if (!file) {
    model_.setLastResult("The list of the selected photos couldn't be written in the state folder's “selections” "
                         "folder — nothing was done",
                         true);
    return std::nullopt;
  }
  // The path has to stay last, because run() returns the last argument.
  const QStringList all = args + QStringList{"--keys", *file};
  // Recorded before the action starts, so that the record is there when its end is reported.
  if (movesPhotos(action)) movesWhenDone(all, keys);
  model_.runAction(action, all);
  return all;
}

// The offer is stored as waiting and shows up once the engine has hidden the photos.
void LibraryActions::hide() {
  if (waits([this] { hide(); })) return;
  // Copied now because clearSelection() below empties what selectedKeys() reads, and the offer
  // needs the keys.
  const QStringList keys = selectedKeys();
  const auto ran = runOn(ModelAction::hide, {"hide"});
  if (!ran) return;
  offerWhenDone(*ran, UndoOffer{"Hid " + photoCount(keys.size()), "unhide", keys});
  clearSelection();
}

void LibraryActions::unhide() {
  if (waits([this] { unhide(); })) return;
  run(ModelAction::unhide, {"unhide"});
}

void LibraryActions::restore() {
  if (waits([this] { restore(); })) return;
  run(ModelAction::restore, {"restore"});
}

// An audit moves no photos, so runOn() records no move and existing undo offers stay.
void LibraryActions::verify() {
  if (waits([this] { verify(); })) return;
  run(ModelAction::verifySelection, {"audit", "--full"});
}

void LibraryActions::reupload() {
  if (waits([this] { reupload(); })) return;
  run(ModelAction::reupload, {"reupload"});
}

void LibraryActions::deleteSelected() {
  if (waits([this] { deleteSelected(); })) return;
  const QStringList keys = keysToSend();
  const qint64 n = keys.size();
  if (n == 0) return;
  // 20 photos go without a question, 21 ask first; either way an undo offer follows once the
  // engine is done.
  if (n > 20) {
    const QString message = "Delete " + photoCount(n) + " (" + humanBytes(selectedBytes()) + ")?";
    const QString informative = "They move to Recently Deleted. Every copy stays for " +
                                QString::number(store_.trashDays()) + " days, and Restore brings them back.";
    if (!prompts_.confirm(message, informative, "Delete", false)) return;
  }
  const auto ran = runOn(ModelAction::trash, {"delete"});
  if (!ran) return;
  offerWhenDone(*ran, UndoOffer{"Moved " + photoCount(n) + " to Recently Deleted", "restore", keys});
  clearSelection();
}

// Asked both for a selection and for the whole of Recently Deleted. Without `bytes` the size is
// left out of the text.
bool LibraryActions::confirmRemoval(qint64 count, std::optional<qint64> bytes) {
  QString informative = QStringLiteral("Their copies on this computer and your backup drives");
  if (bytes) informative += " (" + humanBytes(*bytes) + ")";
  informative +=
      " move to the Trash, and offsite copies are deleted. Copies on a drive that isn't connected are removed "
      "when it is. Google Photos keeps its copies; they go in the album “Deleted in Quietframe”.\n\nFiles on your "
      "cards and in your folders aren't touched.";
  return prompts_.confirm("Remove " + photoCount(count) + " now?", informative, "Remove", true);
}

// Makes no undo offer, and once it succeeds the offers on these photos are withdrawn.
void LibraryActions::removeNow() {
  if (waits([this] { removeNow(); })) return;
  const qint64 n = keysToSend().size();
  if (n == 0) return;
  if (!confirmRemoval(n, selectedBytes())) return;
  // Without --keys the same command empties all of Recently Deleted. runOn() adds the list, and
  // starts nothing when there are no keys to put in it.
  if (run(ModelAction::removeNow, {"trash", "empty"})) clearSelection();
}

void LibraryActions::emptyRecentlyDeleted() {
  // The view is never filtered, so its total is everything "trash empty"
  // purges.
  if (store_.view() != LibraryView::deleted || store_.total() < 1) return;
  std::optional<qint64> bytes;
  // The size is known only when every photo is loaded; a partial sum would understate what is
  // removed.
  if (store_.items().size() == store_.total()) {
    qint64 sum = 0;
    for (const LibraryItem& item : store_.items()) sum += item.size;
    bytes = sum;
  }
  if (!confirmRemoval(store_.total(), bytes)) return;
  // These arguments must equal those given to runAction(), or the end of the action would not find
  // this record.
  movesWhenDone({"trash", "empty"}, std::nullopt);
  model_.runAction(ModelAction::removeNow, {"trash", "empty"});
  clearSelection();
}

// Cancelling keeps the selection, and so does a key file that can't be written; it is cleared once
// the action has started.
void LibraryActions::allowReimport() {
  if (waits([this] { allowReimport(); })) return;
  const qint64 n = keysToSend().size();
  if (n == 0) return;
  const QString message = "Allow " + counted(n, "removed photo", "removed photos") + " to be imported again?";
  const QString informative =
      "Quietframe forgets their fingerprints. The next import of a card or folder that still holds them brings "
      "them back as new photos.";
  if (!prompts_.confirm(message, informative, "Allow Re-import", false)) return;
  if (run(ModelAction::forget, {"forget"})) clearSelection();
}

// The first argument is the command word and, for a rating, the last one is the number of stars.
// The selection is kept, so another mark can follow on the same photos.
void LibraryActions::mark(const QStringList& args) {
  if (waits([this, args] { mark(args); })) return;
  if (selection_.selected.isEmpty() || args.isEmpty()) return;
  // Photos in these two views take no marks.
  if (store_.view() == LibraryView::deleted || store_.view() == LibraryView::removed) return;
  const QString word = args.first();
  ModelAction action = ModelAction::rate;
  if (word == "pick") {
    action = ModelAction::pick;
    // The store is changed before the engine is asked, so the view need not wait for it. Stars are
    // the second argument and the flag the third: 1 for a pick, -1 for a reject, an empty value
    // for unflag.
    store_.patch(selection_.selected, std::nullopt, std::optional<qint64>(1));
  } else if (word == "reject") {
    action = ModelAction::reject;
    store_.patch(selection_.selected, std::nullopt, std::optional<qint64>(-1));
  } else if (word == "unflag") {
    action = ModelAction::unflag;
    store_.patch(selection_.selected, std::nullopt, std::optional<qint64>());
  } else {
    bool ok = false;
    // A last argument of "4" patches four stars. One that isn't a number patches nothing, though
    // the command is still sent.
    const qint64 stars = args.last().toLongLong(&ok);
    if (ok) store_.patch(selection_.selected, stars, std::nullopt);
  }
  run(action, args);
}

void LibraryActions::exportSelected() {
  if (waits([this] { exportSelected(); })) return;
  const qint64 n = keysToSend().size();
  if (n == 0) return;
  const auto folder =
      prompts_.chooseFolder("Export Here", "Quietframe copies the " + counted(n, "selected photo", "selected photos") +
                                               " here and verifies each copy.");
  // Closing the chooser without a folder ends here, with the selection untouched.
  if (folder) run(ModelAction::exportPhotos, {"export", "--to", *folder});
}

void LibraryActions::addToAlbum() {
  if (waits([this] { addToAlbum(); })) return;
  const qint64 n = keysToSend().size();
  if (n == 0) return;
  const QStringList albums = model_.albumRegistry();
  const auto typed = prompts_.askAlbum(
      "Add " + photoCount(n) + " to a Google Photos album",
      "Photos already uploaded by Quietframe are added to the album. Photos not uploaded yet join it when "
      "they're re-uploaded.",
      albums);
  if (!typed) return;
  const QString name = trimBlanks(*typed);
  // A blank name counts as cancelling, without a message.
  if (name.isEmpty()) return;
  run(ModelAction::addToAlbum, {"cloud", "album-add", "--album", name});
}

// Works from loaded items, since a photo known only from the listing is not among selectedItems().
void LibraryActions::reveal() {
  if (waits([this] { reveal(); })) return;
  const QList<LibraryItem> items = selectedItems();
  QStringList paths;
  for (const LibraryItem& item : items) {
    if (item.file) paths << *item.file;
  }
  if (!paths.isEmpty()) prompts_.reveal(paths);
  const qint64 missing = items.size() - paths.size();
  // With five items of which three have a file, the three are revealed and the line reports 2. It
  // is marked as a problem only when there was nothing to reveal.
  if (missing >= 1) {
    model_.setLastResult(QString::number(missing) +
                             " of these aren't on this computer or a connected drive — connect a backup drive "
                             "that holds them",
                         paths.isEmpty());
  }
}

// Acts on the item it is given, whatever is selected, so it does not go through waits().
void LibraryActions::open(const LibraryItem& item) {
  if (item.file) {
    if (const auto why = prompts_.open(*item.file)) model_.setLastResult(item.name + " couldn't be opened: " + *why, true);
    return;
  }
  model_.setLastResult(item.name + " isn't on this computer or a connected drive — connect a backup drive that "
                                   "holds it",
                       true);
}

// Collects, for each tag, how many of the selected photos carry it, and stores that with the keys
// as the state of the tag editor.
void LibraryActions::editTags() {
  if (waits([this] { editTags(); })) return;
  const QList<LibraryItem> items = selectedItems();
  QMap<QString, qint64> counts;
  QStringList keys;
  for (const LibraryItem& item : items) {
    // Added even for an item without tags: the length of `keys` is used below to skip the loaded
    // photos in selectedKeys().
    keys << item.key;
    if (!item.tags) continue;
    // The set makes a photo that lists the same tag twice count once.
    for (const QString& tag : QSet<QString>(item.tags->begin(), item.tags->end())) ++counts[tag];
  }
  // The selected photos that are not loaded carry the tags they were listed with.
  for (const QString& key : selectedKeys().mid(keys.size())) {
    keys << key;
    if (const ListedPhoto* photo = store_.listedPhoto(key)) {
      for (const QString& tag : QSet<QString>(photo->tags.begin(), photo->tags.end())) ++counts[tag];
    }
  }
  QList<LibraryTagCount> current;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) current.append({it.key(), it.value()});
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // The map is ordered by character code, with capitals first; this puts tags in the reader's
  // order. Tags that compare equal, such as "Sea" and "sea", keep their order from the map.
  std::stable_sort(current.begin(), current.end(), [&](const LibraryTagCount& a, const LibraryTagCount& b) {
    return collator.compare(a.tag, b.tag) < 0;
  });
  // A fresh id tells this round of editing from an earlier one on the same photos.
  tagging_ = TagEditing{QUuid::createUuid(), keys, current};
  emit changed();
}

void LibraryActions::clearTagging() {
  tagging_.reset();
  emit changed();
}

// Works on the photos named in the offer, not on the current selection, and does nothing while the
// model is busy.
void LibraryActions::takeUndo() {
  const auto offer = undo();
  if (!offer || model_.busy()) return;
  const auto file = model_.selectionFile(offer->keys);
  // The offer has not been touched yet, so it stays when the list can't be written.
  if (!file) return;
  const QStringList args{offer->verb, "--keys", *file};
  QVariantMap taking = kept(*offer);
  taking.insert("args", args);
  // The offer moves from current to taken before the action starts; actionEnded() then drops it on
  // success or puts it back on failure.
  model_.setProperty(kTakingProperty, taking);
  setUndo(std::nullopt);
  model_.runAction(ModelAction::undo, args);
  emit changed();
}

// Drops the current offer alone; one still waiting for its action appears when that action
// succeeds.
void LibraryActions::dismissUndo() {
  setUndo(std::nullopt);
  emit changed();
}

}  // namespace qf::app
