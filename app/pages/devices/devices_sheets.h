// Every sheet, dialog and alert of the devices page, and what opens each: the
// page's own requests (a source's album, a re-upload, adding the photo
// library, clearing the camera) and the model's (a folder to watch, a
// source's import tags, a card to clear, a prepared clear plan). A sheet
// resets what opened it when it closes, so the same control opens it again.
//
// It lives with the page: requests the model holds while the page is not on
// screen are presented when the page is built again. A card to clear that is
// no longer mounted is dropped instead of shown.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

#include "app/pages/page_kit.h"

namespace qf::app {

// Builds the import-tags sheet of a source; none leaves the request unshown.
using ImportTagsSheetFactory = std::function<QDialog*(PageContext, const AlbumEditTarget&, QWidget*)>;

// The title of the re-upload confirmation.
QString reuploadTitle(const std::optional<AlbumEditTarget>& target);
// The engine arguments of a re-upload of `target`.
QStringList reuploadArguments(const AlbumEditTarget& target);

class DevicesSheets : public QObject {
 public:
  DevicesSheets(PageContext ctx, QWidget* page);

  // The import-tags sheet, from the library browser.
  static void setImportTagsSheetFactory(ImportTagsSheetFactory factory);

  // The page's requests.
  void editAlbum(const AlbumEditTarget& target);
  void offerReupload(const AlbumEditTarget& target);
  void askAddPhotosLibrary();
  void showVerifyClear();

  // What is open now (tests and screenshots).
  const std::optional<AlbumEditTarget>& albumEdit() const { return albumEdit_; }
  const std::optional<AlbumEditTarget>& reupload() const { return reupload_; }
  bool confirmingPhotosLibrary() const { return confirmPhotos_; }
  bool showingVerifyClear() const { return showVerifyClear_; }
  QDialog* watchSheet() const { return watchSheet_; }
  QDialog* albumSheet() const { return albumSheet_; }
  QDialog* tagsSheet() const { return tagsSheet_; }
  QMessageBox* reuploadDialog() const { return reuploadDialog_; }
  QMessageBox* photosDialog() const { return photosDialog_; }
  QDialog* cameraClearSheet() const { return cameraClearSheet_; }
  QDialog* cardClearSheet() const { return cardClearSheet_; }
  QMessageBox* clearAlert() const { return clearAlert_; }

 private:
  void sync();
  void syncWatch();
  void syncTags();
  void syncCardClear();
  void syncClearAlert();
  void openReuploadDialog();
  QWidget* parentWidget() const { return page_; }

  PageContext ctx_;
  QWidget* page_;
  std::optional<AlbumEditTarget> albumEdit_;
  std::optional<AlbumEditTarget> reupload_;
  bool confirmPhotos_ = false;
  bool showVerifyClear_ = false;
  QPointer<QDialog> watchSheet_;
  QString watchFolder_;
  QPointer<QDialog> albumSheet_;
  QPointer<QDialog> tagsSheet_;
  QUuid tagsFor_;
  QPointer<QMessageBox> reuploadDialog_;
  QPointer<QMessageBox> photosDialog_;
  QPointer<QDialog> cameraClearSheet_;
  QPointer<QDialog> cardClearSheet_;
  QUuid cardClearFor_;
  QPointer<QMessageBox> clearAlert_;
};

}  // namespace qf::app
