/*
 * Asks how a folder is to be watched and passes the answer to the model. The folder's last path
 * component names the sheet and is also handed to the album chooser. The chooser decides when the
 * form is complete: its changed signal switches the start button on and off, and confirm reads the
 * album from it before calling confirmWatchFolder.
 */
#include "app/pages/devices/devices_watch_options.h"

#include <QFileInfo>
#include <QFrame>
#include <QPushButton>

#include "app/pages/devices/devices_kit.h"

namespace qf::app {

WatchOptionsSheet::WatchOptionsSheet(PageContext ctx, const QString& folder, QWidget* parent)
    : QDialog(parent), ctx_(ctx), folder_(folder) {
  QVBoxLayout* v = setUpSheet(this, "watchOptionsSheet", 440);
  const Theme t = ctx_.themes.theme();
  const QString name = QFileInfo(folder_).fileName();
  v->addWidget(sheetTitle("Watch “" + name + "”"));
  auto* path = new ElidedLabel(folder_);
  path->setObjectName("watchPath");
  path->setFont(captionFont());
  setTextColour(path, secondary(t));
  v->addWidget(path);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  v->addWidget(line);
  importDate_ = new QCheckBox("File under the import date");
  importDate_->setObjectName("importDateToggle");
  v->addWidget(importDate_);
  v->addWidget(textLabel("For downloads or scans whose file dates are missing or misleading — everything imported "
                         "from this folder is filed under the day it arrives. Google Photos still reads each "
                         "photo's own date for your timeline.",
                         captionFont(), secondary(t), true));
  v->addWidget(textLabel("Cloud destination — Google Photos", calloutFont(QFont::Medium), t.onCanvas));
  chooser_ = new AlbumChooser(ctx_, QString(), name);
  v->addWidget(chooser_);
  v->addWidget(textLabel("Uploads land in the chosen album as well as your library (created on first upload). More "
                         "cloud services will appear here as Quietframe learns them.",
                         captionFont(), secondary(t), true));
  QPushButton *cancel, *start;
  v->addLayout(sheetButtons(cancel, start, "Start Watching", "startWatchingButton"));
  // Run once by hand after connecting, because the button needs its right state before the chooser
  // has reported a first change.
  auto update = [this, start] { start->setEnabled(chooser_->complete()); };
  connect(chooser_, &AlbumChooser::changed, this, update);
  update();
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(start, &QPushButton::clicked, this, &WatchOptionsSheet::confirm);
}

void WatchOptionsSheet::confirm() {
  // The button is disabled while the choice is incomplete; this check keeps the rule for any other
  // call of confirm.
  if (!chooser_->complete()) return;
  const QString album = chooser_->resolved();
  // Only an album the user entered as a custom choice is added to the registry, and that happens
  // before the folder is confirmed with it.
  if (chooser_->selection() == kCustomAlbumChoice) ctx_.model.addAlbumToRegistry(album);
  // An empty album name is passed as no album at all, so the model never receives an empty string
  // as a destination from here.
  ctx_.model.confirmWatchFolder(folder_, importDate_->isChecked(),
                                album.isEmpty() ? std::nullopt : std::optional<QString>(album));
  accept();
}

}  // namespace qf::app
