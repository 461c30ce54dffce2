// The folder (or file) chooser the application shows: the file dialog with
// the request's explanation as a label of its own above the listing
// ("chooserMessage", wrapped to the dialog's width), so that a sentence or
// two is read whole rather than cut in a window title.
//
// Main thread only.
#pragma once

#include <QDialog>
#include <QFileDialog>

#include <optional>

#include "app/core/prompter.h"

namespace qf::app {

class FolderChooser : public QDialog {
 public:
  explicit FolderChooser(const ChooserRequest& request, QWidget* parent = nullptr);

  QFileDialog* panel() const { return panel_; }
  // The chosen path once accepted; nothing otherwise.
  std::optional<QString> chosen() const;

 private:
  QFileDialog* panel_;
};

}  // namespace qf::app
