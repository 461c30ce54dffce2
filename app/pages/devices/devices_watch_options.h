// The options of a folder about to be watched: whether its files are filed
// under the day they arrive, and the Google Photos album its uploads go to.
// Start Watching adds it through the model; Cancel drops the pending folder.
#pragma once

#include <QCheckBox>
#include <QDialog>

#include "app/pages/devices/devices_albums.h"

namespace qf::app {

// Object names: "watchOptionsSheet", "sheetTitle", "watchPath",
// "importDateToggle", "startWatchingButton", "cancelButton".
class WatchOptionsSheet : public QDialog {
 public:
  WatchOptionsSheet(PageContext ctx, const QString& folder, QWidget* parent);
  AlbumChooser* chooser() const { return chooser_; }

 private:
  void confirm();

  PageContext ctx_;
  QString folder_;
  QCheckBox* importDate_;
  AlbumChooser* chooser_;
};

}  // namespace qf::app
