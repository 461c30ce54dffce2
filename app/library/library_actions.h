// What the library page does to the chosen photos: every change is one
// engine command through the model's action queue, naming the photos by
// their quick keys in a key-list file ("--keys"). Ratings and flags show at
// once through the store's patch(); the reload after the command shows what
// the engine kept. A hide or delete leaves an undo offer once the engine says
// it was done (its run ended with status 0): one that failed, was stopped or
// was killed offers nothing, and the model's result line says why. The offer
// keeps the keys themselves and writes a fresh key-list file when it is
// taken, so it never depends on an old file still being there; an undo the
// engine did not say it did leaves the offer where it was, and the result
// line says that nothing was undone. It is withdrawn once another action has
// moved any of its photos (unhid, deleted, restored, removed or forgot them):
// its command would then no longer undo what its label says. An action that
// failed moved nothing and withdraws nothing.
//
// Only photos of the view are sent: the loaded ones, and after Select All the
// ones the engine listed for the view (LibraryStore::listed), so that a
// selection of all acts on every photo of the view, loaded or not. Selected
// keys that are neither count for nothing, the counts in every question are
// the keys actually sent, and a command with no such photo is not run at all.
//
// Questions, folder choice and showing files go through LibraryPrompts, which
// tests replace. Main thread only.
#pragma once

#include <QObject>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

#include "app/core/model.h"
#include "app/library/library_selection.h"
#include "app/library/library_store.h"

class QWidget;

namespace qf::app {

class LibraryPrompts {
 public:
  virtual ~LibraryPrompts() = default;
  // A modal question whose first button is `confirmButton` and second
  // "Cancel"; true for the first.
  virtual bool confirm(const QString& message, const QString& informative, const QString& confirmButton,
                       bool warning) = 0;
  // A folder chosen in a modal panel, or none.
  virtual std::optional<QString> chooseFolder(const QString& prompt, const QString& message) = 0;
  // The album name typed or picked in a modal question with an editable list
  // of `albums` ("Add" / "Cancel"), or none when cancelled.
  virtual std::optional<QString> askAlbum(const QString& message, const QString& informative,
                                          const QStringList& albums) = 0;
  // Shows these files in the file manager.
  virtual void reveal(const QStringList& paths) = 0;
  // Opens the file in the user's default application; why it could not,
  // or nothing.
  virtual std::optional<QString> open(const QString& path) = 0;
};

// The real questions: message boxes and file dialogs over `parent`.
class DialogPrompts : public LibraryPrompts {
 public:
  explicit DialogPrompts(QWidget* parent) : parent_(parent) {}
  bool confirm(const QString& message, const QString& informative, const QString& confirmButton,
               bool warning) override;
  std::optional<QString> chooseFolder(const QString& prompt, const QString& message) override;
  std::optional<QString> askAlbum(const QString& message, const QString& informative,
                                  const QStringList& albums) override;
  void reveal(const QStringList& paths) override;
  std::optional<QString> open(const QString& path) override;

 private:
  QWidget* parent_;
};

struct UndoOffer {
  QString label;   // "Hid 3 photos"
  QString verb;    // the command that reverses it: "unhide" or "restore"
  QStringList keys;
};

// The tag editor's input: the keys to edit and the tags they carry now.
struct TagEditing {
  QUuid id;
  QStringList keys;
  QList<LibraryTagCount> current;
};

// "1 photo", "1,500 photos" (grouped in the user's locale).
QString photoCount(qint64 n);

class LibraryActions : public QObject {
  Q_OBJECT
 public:
  LibraryActions(Model& model, LibraryStore& store, LibrarySelection& selection, LibraryPrompts& prompts,
                 QObject* parent = nullptr);

  // The store's items whose keys are selected, in the store's order.
  QList<LibraryItem> selectedItems() const;
  // The selected keys of the view: the loaded ones in the store's order,
  // then the listed ones not loaded, in list order.
  QStringList selectedKeys() const;
  // Selects every photo of the view and filter: the loaded ones at once,
  // then, when not all are loaded, every one the engine lists, and then runs
  // `then`. Until the list comes the selection is not known whole
  // (selecting()): an action asked for meanwhile waits for it and runs on the
  // whole selection. A listing that fails leaves the loaded ones selected and
  // says why on the result line, and that the action waiting was not done; an
  // answer that comes after the selection was changed is dropped, `then` and
  // the waiting action do not run, and the result line says so.
  void selectAll(std::function<void()> then = {});
  // Whether a Select All waits for the engine's list of the view, the
  // selection unchanged since.
  bool selecting() const;
  // Keeps only the selected photos that the view still holds: its loaded ones
  // and, while not all are loaded, those the engine listed; a view with no
  // photo keeps none. Called whenever the store's photos change.
  void keepToView();
  // Whether every photo of the view is selected (the view has some).
  bool allSelected() const;
  // Writes the loaded selected keys to a key-list file and runs `args` +
  // "--keys" + file as `action`. The file's path; none when no photo is loaded
  // or the file cannot be written (then nothing runs).
  std::optional<QString> run(ModelAction action, const QStringList& args);

  // Each action below waits while selecting(), and says so on the result
  // line when the selection holds no photo of the view.
  void hide();
  void unhide();
  void deleteSelected();
  void restore();
  void removeNow();
  void allowReimport();
  void verify();
  void reupload();
  // A rating or flag command: "pick", "reject", "unflag" or "rate" "--stars" N.
  void mark(const QStringList& args);
  void exportSelected();
  void addToAlbum();
  void reveal();
  // Opens the photo's file; a photo with no reachable file is told on the
  // result line, as for reveal().
  void open(const LibraryItem& item);
  // Prepares the tag editor for the loaded selected photos.
  void editTags();
  // Asks before copies are removed for good; true for "Remove".
  bool confirmRemoval(qint64 count, std::optional<qint64> bytes);
  // "Empty Recently Deleted…": every photo of the (unfiltered) view.
  void emptyRecentlyDeleted();
  // Runs the undo offer's command on a fresh key-list file of its keys.
  void takeUndo();
  void dismissUndo();

  // The offer lives beside the model, so that it stays while its line is
  // shown, across a rebuild of the page; so do the offers that wait for
  // their action to end.
  std::optional<UndoOffer> undo() const;
  const std::optional<TagEditing>& tagging() const { return tagging_; }
  void clearTagging();

 signals:
  // The selection, the undo offer or the tag editor changed.
  void changed();

 private:
  qint64 selectedBytes() const;
  void clearSelection();
  // While selecting(): keeps `action` to run once the selection is whole (a
  // later one replaces it) and gives true.
  bool waits(std::function<void()> action);
  // The selected keys of the view; none, with a word on the result line,
  // when the selection holds no photo of the view.
  QStringList keysToSend();
  void setUndo(const std::optional<UndoOffer>& offer);
  // run(), giving the whole argument list run.
  std::optional<QStringList> runOn(ModelAction action, const QStringList& args);
  // `offer` becomes the undo offer once the action run with `args` ends and
  // the engine says it was done.
  void offerWhenDone(const QStringList& args, const UndoOffer& offer);
  // The action run with `args` moves the photos `keys` (none: all of Recently
  // Deleted): once the engine says it did, the offers on them go.
  void movesWhenDone(const QStringList& args, const std::optional<QStringList>& keys);
  // An action of the model ended: the offer waiting for it is made when it
  // succeeded, and dropped otherwise; the offers on the photos it moved go
  // when it succeeded; an undo taken that did not succeed is offered again.
  void actionEnded(const QStringList& args, bool succeeded);
  // Another action moves photos: no offer, made or waiting, that names any
  // of `keys` stays; without keys (all of Recently Deleted is removed), no
  // offer to restore stays.
  void withdrawOffersOn(const std::optional<QStringList>& keys);

  Model& model_;
  LibraryStore& store_;
  LibrarySelection& selection_;
  LibraryPrompts& prompts_;
  std::optional<TagEditing> tagging_;
  std::optional<QSet<QString>> selectingFrom_;  // the loaded keys a Select All started from
  std::function<void()> afterSelecting_;
};

}  // namespace qf::app
