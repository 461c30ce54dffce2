/*
 * Opens the devices page's sheets and confirmations, either straight from a page call or when a
 * model signal reports a changed request. The sync functions compare the model's request with the
 * window on screen, close one that no longer matches and open one that does. Closing a sheet runs
 * its finished handler, which as a rule first checks that the stored request is still its own,
 * since a newer one may have taken its place. The constructor connects the model's signals first
 * and then runs each sync once.
 */
#include "app/pages/devices/devices_sheets.h"

#include <QPushButton>

#include "app/pages/devices/devices_albums.h"
#include "app/pages/devices/devices_verify_clear.h"
#include "app/pages/devices/devices_watch_options.h"

namespace qf::app {

namespace {

// The static is built on first use, so a factory can be registered whatever order other files'
// statics are initialised in.
ImportTagsSheetFactory& tagsFactory() {
  static ImportTagsSheetFactory factory;
  return factory;
}

// Listed by the status, or found mounted by the application itself (while
// the engine gives no status).
bool isMounted(const Model& m, const QString& path) {
  // Dereferences the status unchecked, so the caller must make sure there is one; syncCardClear
  // returns early without it.
  for (const MountedCard& card : m.status()->mounted) {
    if (card.path == path) return true;
  }
  for (const FoundCard& card : m.foundCards()) {
    if (card.path == path) return true;
  }
  return false;
}

// A question with a confirming button (`confirmName`) and "Cancel".
QMessageBox* confirmation(QWidget* parent, const QString& name, const QString& title, const QString& message,
                          const QString& confirmText, const QString& confirmName, QPushButton*& confirm) {
  auto* box = new QMessageBox(QMessageBox::Question, title, title, QMessageBox::NoButton, parent);
  box->setObjectName(name);
  box->setInformativeText(message);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_WindowPropagation);
  // The box deletes itself once closed. Holders keep it in a QPointer, which then reads as null.
  box->setAttribute(Qt::WA_DeleteOnClose);
  confirm = box->addButton(confirmText, QMessageBox::AcceptRole);
  confirm->setObjectName(confirmName);
  QPushButton* cancel = box->addButton("Cancel", QMessageBox::RejectRole);
  cancel->setObjectName("cancelButton");
  // Escape and closing the window count as Cancel, so neither can confirm.
  box->setEscapeButton(cancel);
  return box;
}

}  // namespace

QString reuploadTitle(const std::optional<AlbumEditTarget>& target) {
  return "Re-upload “" + (target ? target->display : QString()) + "” to Google Photos?";
}

QStringList reuploadArguments(const AlbumEditTarget& target) {
  QStringList args{"reupload", target.kindFlag};
  // A source without a key gets no third argument: "--photos" gives {"reupload", "--photos"},
  // while "--card" with key "AB-12" gives {"reupload", "--card", "AB-12"}.
  if (!target.key.isEmpty()) args << target.key;
  return args;
}

// Opens nothing by itself: a target that was waiting for a factory is shown at the next syncTags.
void DevicesSheets::setImportTagsSheetFactory(ImportTagsSheetFactory factory) { tagsFactory() = std::move(factory); }

DevicesSheets::DevicesSheets(PageContext ctx, QWidget* page) : QObject(page), ctx_(ctx), page_(page) {
  Model* m = &ctx_.model;
  connect(m, &Model::pendingWatchChanged, this, &DevicesSheets::syncWatch);
  connect(m, &Model::importTagsTargetChanged, this, &DevicesSheets::syncTags);
  connect(m, &Model::cardClearTargetChanged, this, &DevicesSheets::syncCardClear);
  connect(m, &Model::statusChanged, this, &DevicesSheets::syncCardClear);
  connect(m, &Model::pendingClearChanged, this, &DevicesSheets::syncClearAlert);
  sync();
}

void DevicesSheets::sync() {
  syncWatch();
  syncTags();
  syncCardClear();
  syncClearAlert();
}

void DevicesSheets::syncWatch() {
  Model* m = &ctx_.model;
  const auto& pending = m->pendingWatch();
  if (watchSheet_ && watchSheet_->isVisible()) {
    // The same folder announced again keeps the open sheet and whatever was entered in it.
    if (pending && *pending == watchFolder_) return;
    watchSheet_->reject();  // the folder changed or was dropped
  }
  if (!pending) return;
  watchFolder_ = *pending;
  auto* sheet = new WatchOptionsSheet(ctx_, watchFolder_, parentWidget());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  watchSheet_ = sheet;
  const QString folder = watchFolder_;
  connect(sheet, &QDialog::finished, this, [m, folder] {
    // Clears only the folder this sheet was opened for. When the request changes from A to B,
    // syncWatch rejects the sheet of A while the model already holds B, and an unconditional reset
    // would lose B.
    if (m->pendingWatch() == folder) m->setPendingWatch(std::nullopt);
  });
  returnFocusAfter(sheet);
  sheet->open();
}

void DevicesSheets::editAlbum(const AlbumEditTarget& target) {
  // Must come before albumEdit_ is overwritten. reject() runs the old sheet's finished handler at
  // once, and that clears albumEdit_ when the ids match; in the other order, a new target with the
  // same id would be wiped.
  if (albumSheet_ && albumSheet_->isVisible()) albumSheet_->reject();
  albumEdit_ = target;
  auto* sheet = new AlbumEditSheet(ctx_, target, parentWidget());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  albumSheet_ = sheet;
  const QUuid id = target.id;
  connect(sheet, &QDialog::finished, this, [this, id] {
    if (albumEdit_ && albumEdit_->id == id) albumEdit_.reset();
  });
  returnFocusAfter(sheet);
  sheet->open();
}

void DevicesSheets::syncTags() {
  Model* m = &ctx_.model;
  const auto& target = m->importTagsTarget();
  if (tagsSheet_ && tagsSheet_->isVisible()) {
    // Targets are told apart by id alone, so a change to other fields of the same target doesn't
    // rebuild the sheet.
    if (target && target->id == tagsFor_) return;
    tagsSheet_->reject();
  }
  if (!target || !tagsFactory()) return;
  QDialog* sheet = tagsFactory()(ctx_, *target, parentWidget());
  // The factory may decline by returning null. The target then stays set in the model and tagsFor_
  // keeps its earlier value.
  if (!sheet) return;
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  tagsSheet_ = sheet;
  tagsFor_ = target->id;
  const QUuid id = target->id;
  connect(sheet, &QDialog::finished, this, [m, id] {
    if (m->importTagsTarget() && m->importTagsTarget()->id == id) m->setImportTagsTarget(std::nullopt);
  });
  returnFocusAfter(sheet);
  sheet->open();
}

void DevicesSheets::offerReupload(const AlbumEditTarget& target) {
  // As in editAlbum, the old box closes while reupload_ still holds its request, so its handler
  // clears the old one and not the new.
  if (reuploadDialog_ && reuploadDialog_->isVisible()) reuploadDialog_->reject();
  reupload_ = target;
  openReuploadDialog();
}

void DevicesSheets::openReuploadDialog() {
  QPushButton* go = nullptr;
  QMessageBox* box = confirmation(
      parentWidget(), "reuploadDialog", reuploadTitle(reupload_),
      "Photos from this source are sent again — mainly useful for items that merged with photos already in your "
      "library, which the API can't place into albums otherwise. For Quietframe's own uploads, changing the "
      "Destination places them instantly without re-uploading.",
      "Re-upload", "reuploadButton", go);
  reuploadDialog_ = box;
  Model* m = &ctx_.model;
  const QUuid id = reupload_->id;
  connect(box, &QMessageBox::finished, this, [this, m, box, go, id] {
    if (!reupload_ || reupload_->id != id) return;  // replaced by a newer request
    // Cancel, Escape and a reject() from offerReupload all leave another button, or none, as the
    // clicked one. The arguments are built here, before reupload_ is reset.
    if (box->clickedButton() == go) m->runAction(ModelAction::reupload, reuploadArguments(*reupload_));
    reupload_.reset();
  });
  returnFocusAfter(box);
  box->open();
}

void DevicesSheets::askAddPhotosLibrary() {
  // This question has no target that could differ, so a second request leaves the open one alone.
  if (photosDialog_ && photosDialog_->isVisible()) return;
  confirmPhotos_ = true;
  QPushButton* add = nullptr;
  QMessageBox* box = confirmation(
      parentWidget(), "photosLibraryDialog", "Add your photo library as a source?",
      "Quietframe copies each photo's ORIGINAL out of Photos into the archive — the first sync can be large, and "
      "photos kept only in the cloud will download. The system will ask once for Photos access. Your Photos library "
      "is never modified.",
      "Add Photos Library", "addPhotosLibraryButton", add);
  photosDialog_ = box;
  Model* m = &ctx_.model;
  connect(box, &QMessageBox::finished, this, [this, m, box, add] {
    confirmPhotos_ = false;
    if (box->clickedButton() == add) m->setPhotosLibraryEnabled(true);
  });
  returnFocusAfter(box);
  box->open();
}

void DevicesSheets::showVerifyClear() {
  if (cameraClearSheet_ && cameraClearSheet_->isVisible()) return;
  showVerifyClear_ = true;
  // Without a path and a name the sheet is about the camera; syncCardClear passes both for a card.
  auto* sheet = new VerifyClearSheet(ctx_, std::nullopt, std::nullopt, parentWidget());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  cameraClearSheet_ = sheet;
  connect(sheet, &QDialog::finished, this, [this] { showVerifyClear_ = false; });
  returnFocusAfter(sheet);
  sheet->open();
}

// Runs on status changes as well as target changes. A target set before the first status therefore
// waits, and is shown or dropped when one arrives.
void DevicesSheets::syncCardClear() {
  Model* m = &ctx_.model;
  const auto& target = m->cardClearTarget();
  const bool open = cardClearSheet_ && cardClearSheet_->isVisible();
  if (!target) {
    if (open) cardClearSheet_->reject();
    return;
  }
  if (!m->status()) return;  // cannot tell yet whether the card is there
  if (!isMounted(*m, target->path)) {
    // The card went away: its sheet must not come up later for a card that
    // is gone.
    if (open) cardClearSheet_->reject();
    // Rejecting the target's own sheet has already cleared it through the finished handler; this
    // covers a target that had no sheet yet.
    m->setCardClearTarget(std::nullopt);
    return;
  }
  if (open) {
    if (target->id == cardClearFor_) return;
    // The model already holds the new target, so the old sheet's handler finds a different id and
    // leaves it in place.
    cardClearSheet_->reject();
  }
  auto* sheet = new VerifyClearSheet(ctx_, target->path, target->name, parentWidget());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  cardClearSheet_ = sheet;
  cardClearFor_ = target->id;
  const QUuid id = target->id;
  connect(sheet, &QDialog::finished, this, [m, id] {
    if (m->cardClearTarget() && m->cardClearTarget()->id == id) m->setCardClearTarget(std::nullopt);
  });
  returnFocusAfter(sheet);
  sheet->open();
}

void DevicesSheets::syncClearAlert() {
  const auto& plan = ctx_.model.pendingClear();
  const bool open = clearAlert_ && clearAlert_->isVisible();
  if (!plan) {
    if (open) clearAlert_->done(0);  // dropped elsewhere: nothing to cancel
    return;
  }
  if (open) return;
  clearAlert_ = clearConfirmAlert(ctx_, *plan, parentWidget());
  returnFocusAfter(clearAlert_);
  clearAlert_->open();
}

}  // namespace qf::app
