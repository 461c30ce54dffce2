// The folder (or file) chooser the application shows: the file dialog with
// the request's explanation as a label of its own above the listing
// ("chooserMessage", wrapped to the dialog's width), so that a sentence or
// two is read whole rather than cut in a window title.
//
// What it shows beside the listing comes from its places, not from what the
// file dialog remembers of earlier dialogs: the sidebar holds the computer,
// the home folder and the mounted volumes, each name shortened in the middle
// when it is wider than the sidebar (never a sideways scroll bar), and it
// opens at the request's folder, else at home.
//
// Main thread only.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QList>
#include <QUrl>

#include <optional>

#include "app/core/prompter.h"

namespace qf::app {

struct ChooserPlaces {
  QString home;          // opened when the request names no folder
  QList<QUrl> sidebar;   // in this order

  // This user's: the computer, the home folder, then the volumes mounted
  // directly under /media/USER and /run/media/USER, by path.
  static ChooserPlaces current();
};

class FolderChooser : public QDialog {
 public:
  explicit FolderChooser(const ChooserRequest& request, QWidget* parent = nullptr,
                         const ChooserPlaces& places = ChooserPlaces::current());

  QFileDialog* panel() const { return panel_; }
  // The chosen path once accepted; nothing otherwise.
  std::optional<QString> chosen() const;

 private:
  QFileDialog* panel_;
};

}  // namespace qf::app
