// The library's questions as message boxes and file dialogs.
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>

#include "app/library/library_actions.h"
#include "app/pages/workspace.h"
#include "app/platform/folder_chooser.h"

namespace qf::app {

// Blocks until the box is answered. Cancel, Escape and closing the box give false, so the caller
// goes ahead only after a press of the confirm button.
bool DialogPrompts::confirm(const QString& message, const QString& informative, const QString& confirmButton,
                            bool warning) {
  QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Question, QApplication::applicationName(), message,
                  QMessageBox::NoButton, parent_);
  box.setInformativeText(informative);
  QPushButton* yes = box.addButton(confirmButton, QMessageBox::AcceptRole);
  QPushButton* no = box.addButton("Cancel", QMessageBox::RejectRole);
  // Enter confirms, also when the box is shown as a warning.
  box.setDefaultButton(yes);
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

std::optional<QString> DialogPrompts::chooseFolder(const QString& prompt, const QString& message) {
  if (parent_ && parent_->window()) parent_->window()->raise();
  ChooserRequest request;
  request.prompt = prompt;
  request.message = message;
  request.canCreateFolders = true;
  FolderChooser chooser(request, parent_);
  // The result of exec() is not used: what chosen() holds afterwards is the whole answer.
  chooser.exec();
  return chooser.chosen();
}

// Returns the text as typed, untrimmed and perhaps empty; addToAlbum() trims it and drops a blank
// name. No value means that Add was not pressed.
std::optional<QString> DialogPrompts::askAlbum(const QString& message, const QString& informative,
                                               const QStringList& albums) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(), message, QMessageBox::NoButton, parent_);
  box.setInformativeText(informative);
  auto* combo = new QComboBox;
  combo->setObjectName("albumChoice");
  // Must come before the uses of lineEdit() and completer() below: a combo box has them only while
  // it is editable.
  combo->setEditable(true);
  combo->addItems(albums);
  // Adding items to an empty combo box selects the first one. Without this reset the placeholder
  // stays hidden, and Add without typing would return the first album.
  combo->setCurrentIndex(-1);
  combo->lineEdit()->setPlaceholderText("Album name");
  combo->completer()->setCompletionMode(QCompleter::InlineCompletion);
  combo->setFixedSize(250, 26);
  // The accessory goes under the texts, above the buttons.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    // The layout hands the combo box to the message box, which deletes it on return.
    grid->addWidget(combo, grid->rowCount(), 0, 1, grid->columnCount());
  }
  QPushButton* add = box.addButton("Add", QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton("Cancel", QMessageBox::RejectRole);
  box.setDefaultButton(add);
  box.setEscapeButton(cancel);
  combo->setFocus();
  box.exec();
  if (box.clickedButton() != add) return std::nullopt;
  return combo->currentText();
}

// Given /a/1, /a/2 and /b/3, this reveals /a/1 and /b/3: the first file of each folder, in the
// order given.
void DialogPrompts::reveal(const QStringList& paths) {
  // The file manager opens each folder that holds one of the files once.
  QSet<QString> shown;
  for (const QString& path : paths) {
    const QString folder = QFileInfo(path).absolutePath();
    if (shown.contains(folder)) continue;
    shown.insert(folder);
    workspace::reveal(path);
  }
}

// Returns nothing on success, otherwise the tail of a sentence: LibraryActions::open() puts it
// after "couldn't be opened: ".
std::optional<QString> DialogPrompts::open(const QString& path) {
  // Tested first, so that a vanished file is not reported as a missing application.
  if (!QFileInfo::exists(path)) return "it is no longer at " + path;
  if (!workspace::openPath(path)) {
    return QStringLiteral("this computer has no application set to open it (the desktop's opener, xdg-open, "
                          "failed)");
  }
  return std::nullopt;
}

}  // namespace qf::app
