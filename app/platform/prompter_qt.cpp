// Alerts and choosers as modal Qt dialogs.
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "app/core/prompter.h"
#include "app/platform/folder_chooser.h"

namespace qf::app {
namespace {

// The window a question opens over: the active window when it is one (a
// sheet over the main window, say), else the main window while it is shown.
// Never the tray panel: a popup at the screen's edge that closes as the
// question opens. With neither, nothing: the question is centred on the
// screen (placeOnScreen).
QWidget* frontWindow() {
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  QWidget* window = QApplication::activeWindow();
  if (window && (!window->isVisible() || window->windowType() == Qt::Popup)) window = nullptr;
  if (!window) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMainWindow*>(top) && top->isVisible() && !top->isMinimized()) {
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

// A question without a window to open over goes to the middle of the
// screen, not wherever the window manager puts a stray window.
void placeOnScreen(QWidget* dialog) {
  if (dialog->parentWidget()) return;
  dialog->adjustSize();
  if (QScreen* screen = QApplication::primaryScreen()) {
    dialog->move(screen->availableGeometry().center() - dialog->rect().center());
  }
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
    if (!buttons.isEmpty()) {
      box.setDefaultButton(qobject_cast<QPushButton*>(buttons.value(alert.defaultButton, buttons.first())));
    }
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
    placeOnScreen(&box);
    box.exec();
    AlertAnswer answer;
    answer.button = static_cast<int>(buttons.indexOf(box.clickedButton()));
    answer.choice = popup ? popup->currentIndex() : 0;
    return answer;
  }

  std::optional<QString> choose(const ChooserRequest& request) override {
    FolderChooser chooser(request, frontWindow());
    placeOnScreen(&chooser);
    chooser.exec();
    return chooser.chosen();
  }
};

}  // namespace

std::shared_ptr<Prompter> makeQtPrompter() { return std::make_shared<QtPrompter>(); }

}  // namespace qf::app
