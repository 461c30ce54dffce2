#include "app/platform/folder_chooser.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace qf::app {

FolderChooser::FolderChooser(const ChooserRequest& request, QWidget* parent) : QDialog(parent) {
  setObjectName("modelChooser");
  setWindowTitle(QApplication::applicationName());
  auto* layout = new QVBoxLayout(this);
  if (!request.message.isEmpty()) {
    auto* message = new QLabel(request.message);
    message->setObjectName("chooserMessage");
    message->setWordWrap(true);
    message->setContentsMargins(4, 4, 4, 0);
    layout->addWidget(message);
  }
  // Qt's own dialog, as a widget inside this one: a native dialog could not
  // hold the label.
  panel_ = new QFileDialog(this, QString(), request.startFolder);
  panel_->setWindowFlags(Qt::Widget);
  panel_->setOption(QFileDialog::DontUseNativeDialog);
  panel_->setFileMode(request.filesToo ? QFileDialog::AnyFile : QFileDialog::Directory);
  if (!request.filesToo) panel_->setOption(QFileDialog::ShowDirsOnly);
  panel_->setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
  panel_->setAcceptMode(QFileDialog::AcceptOpen);
  panel_->setLabelText(QFileDialog::Accept, request.prompt);
  layout->addWidget(panel_, 1);
  connect(panel_, &QDialog::finished, this, &QDialog::done);
  // Wide enough for the listing's name, size, kind and date side by side.
  resize(800, 520);
}

std::optional<QString> FolderChooser::chosen() const {
  if (result() != QDialog::Accepted || panel_->selectedFiles().isEmpty()) return std::nullopt;
  return panel_->selectedFiles().first();
}

}  // namespace qf::app
