// The Devices section: the cards and cameras connected now with their
// safe-to-format verdicts, adding and clearing a camera, importing and
// watching folders, the watched folders and the photo-library source, the
// devices approved for automatic import, and the last action's result.
//
// The page holds only view state; its sheets and dialogs are presented by the
// DevicesSheets it owns, which also presents those the model asks for
// (watched-folder options, import tags, clearing a card, a prepared clear).
#pragma once

#include <functional>

#include "app/pages/devices/devices_sheets.h"
#include "app/pages/page_kit.h"

namespace qf::app {

// The texts of a watched folder's row.
QString folderStatusLine(const FolderSourceStatus& folder);
// The row's symbol and colour name ("orange" or "blue").
QString folderIcon(const FolderSourceStatus& folder);
bool folderIconIsOrange(const FolderSourceStatus& folder);
// The photo-library row's caption.
QString photosLibraryLine(const PhotosLibraryStatus& photos);

class DevicesPage : public RebuildingPage {
 public:
  explicit DevicesPage(PageContext context, QWidget* parent = nullptr);

  DevicesSheets& sheets() { return *sheets_; }

 protected:
  void build(QVBoxLayout* layout) override;

 private:
  QWidget* connectedSection();
  QWidget* addCameraRows();
  QWidget* watchFolderRow();
  QWidget* watchedFoldersSection();
  QWidget* photosLibrarySection();
  QWidget* approvedSection();
  QWidget* resultLine();
  // The source menu's first items: "Destination…", "Import Tags…" and, while
  // Google Photos sync is on, "Re-upload to Google Photos…".
  void addSourceItems(QMenu* menu, const QString& kindFlag, const QString& key, const QString& display,
                      const std::optional<QString>& current, const std::optional<QString>& reuploadCurrent);
  bool cloudOn() const;

  DevicesSheets* sheets_;
};

}  // namespace qf::app
