// Alerts and choosers as modal Qt dialogs.
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "app/core/prompter.h"

namespace qf::app {
namespace {

QWidget* frontWindow() {
  QWidget* window = QApplication::activeWindow();
  if (!window) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && top->isWindow()) {
        window = top;
        break;
      }
    }
  }
  if (window) {
    window->raise();
    window->activateWindow();
  }
  return window;
}

class QtPrompter : public Prompter {
 public:
  AlertAnswer ask(const Alert& alert) override {
    QMessageBox box(frontWindow());
    box.setObjectName("modelAlert");
    box.setText(alert.title);
    box.setInformativeText(alert.text);
    QList<QAbstractButton*> buttons;
    for (int i = 0; i < alert.buttons.size(); ++i) {
      // The last button ("Cancel", "Not Now") rejects, so closing the alert
      // answers it; the rest accept, in order.
      const bool last = i == alert.buttons.size() - 1 && alert.buttons.size() > 1;
      buttons << box.addButton(alert.buttons[i], last ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    }
    if (!buttons.isEmpty()) box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    QComboBox* popup = nullptr;
    if (!alert.choices.isEmpty()) {
      popup = new QComboBox(&box);
      popup->setObjectName("alertChoice");
      popup->setFixedSize(340, 26);
      popup->addItems(alert.choices);
      if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addWidget(popup, grid->rowCount(), 1, 1, -1);
      }
    }
    box.exec();
    AlertAnswer answer;
    answer.button = static_cast<int>(buttons.indexOf(box.clickedButton()));
    answer.choice = popup ? popup->currentIndex() : 0;
    return answer;
  }

  std::optional<QString> choose(const ChooserRequest& request) override {
    QFileDialog panel(frontWindow(), request.message, request.startFolder);
    panel.setObjectName("modelChooser");
    panel.setFileMode(request.filesToo ? QFileDialog::AnyFile : QFileDialog::Directory);
    if (!request.filesToo) panel.setOption(QFileDialog::ShowDirsOnly);
    panel.setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setLabelText(QFileDialog::Accept, request.prompt);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
    return panel.selectedFiles().first();
  }
};

}  // namespace

std::shared_ptr<Prompter> makeQtPrompter() { return std::make_shared<QtPrompter>(); }

}  // namespace qf::app
