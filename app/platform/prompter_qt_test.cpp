// The Qt alerts and choosers: buttons in order with the first as default, the
// pop-up's choice, and the chooser's settings.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "app/core/prompter.h"

namespace qf::app {
namespace {

// Runs `act` on the modal dialog once it is shown.
void whenShown(const std::function<void(QWidget*)>& act) {
  // ask() and choose() block in the dialog's own event loop, so the action has to be arranged
  // before the call. The timer fires every 10 ms, finds nothing until a modal dialog is up, and
  // then acts from inside that loop.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (QWidget* dialog = QApplication::activeModalWidget()) {
      // Stopped before acting, so that events handled during the action cannot run it a second
      // time. The timer is still emitting its signal here, hence deleteLater() and not delete.
      timer->stop();
      timer->deleteLater();
      act(dialog);
    }
  });
  timer->start(10);
}

// Matches the whole text exactly and gives null when no button has it.
QAbstractButton* buttonTitled(QWidget* dialog, const QString& title) {
  for (auto* button : dialog->findChildren<QAbstractButton*>()) {
    if (button->text() == title) return button;
  }
  return nullptr;
}

TEST(QtPrompter, AlertButtonsAndPopUp) {
  auto prompter = makeQtPrompter();
  const Alert alert{"Restore Quietframe's records?", "Which copy?", {"Restore", "Choose Another Drive…", "Cancel"},
                    {"A: 1 photo", "B: 2 photos", "C: 3 photos"}};
  struct Case {
    QString click;
    int choose;
    int button;
  };
  // Each round pairs a different button with a choice, so an answer that is constant or mixes up
  // the two would fail. The "Cancel" round expects choice 2: the pop-up's index is reported even
  // when the alert is rejected.
  for (const Case& c : {Case{"Restore", 1, 0}, Case{"Choose Another Drive…", 0, 1}, Case{"Cancel", 2, 2}}) {
    // The alert lives only while ask() runs, so what it shows is copied out here and compared
    // afterwards.
    QString shownDefault;
    QStringList shownChoices;
    whenShown([&](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_TRUE(box);
      shownDefault = box->defaultButton() ? box->defaultButton()->text() : QString();
      auto* popup = box->findChild<QComboBox*>("alertChoice");
      ASSERT_TRUE(popup);
      for (int i = 0; i < popup->count(); ++i) shownChoices << popup->itemText(i);
      popup->setCurrentIndex(c.choose);
      buttonTitled(dialog, c.click)->click();
    });
    const AlertAnswer answer = prompter->ask(alert);
    EXPECT_EQ(answer.button, c.button) << c.click.toStdString();
    EXPECT_EQ(answer.choice, c.choose);
    EXPECT_EQ(shownDefault, "Restore");
    EXPECT_EQ(shownChoices, alert.choices);
  }

  // Without choices there is no pop-up; closing the alert answers its last
  // button, the one that does nothing.
  bool hadPopup = true;
  // hadPopup starts as true, so the check below also fails if this action never runs. Closing
  // picks the button with the reject role, here "Cancel" at index 1.
  whenShown([&](QWidget* dialog) {
    hadPopup = dialog->findChild<QComboBox*>("alertChoice") != nullptr;
    dialog->close();
  });
  EXPECT_EQ(prompter->ask({"Keep the records as they are?", "", {"Keep as They Are", "Cancel"}, {}}).button, 1);
  EXPECT_FALSE(hadPopup);
}

TEST(QtPrompter, FolderChooser) {
  QTemporaryDir start;
  auto prompter = makeQtPrompter();
  QString shownPrompt, shownFolder, shownMessage;
  bool foldersOnly = false;
  whenShown([&](QWidget* dialog) {
    // The file dialog is a child of the modal dialog, not the modal dialog itself, so it has to be
    // looked up.
    auto* panel = dialog->findChild<QFileDialog*>();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    shownPrompt = panel->labelText(QFileDialog::Accept);
    shownFolder = panel->directory().absolutePath();
    foldersOnly = panel->fileMode() == QFileDialog::Directory;
    if (auto* message = dialog->findChild<QLabel*>("chooserMessage")) shownMessage = message->text();
    // Selects the start folder itself, which is therefore the path expected back from choose().
    panel->selectFile(start.path());
    static_cast<QDialog*>(panel)->accept();  // QFileDialog::accept, through its public base
  });
  ChooserRequest request;
  request.prompt = "Use as Backup";
  request.message =
      "Choose a folder on your backup drive — Quietframe will keep a second verified copy of every photo there.";
  request.startFolder = start.path();
  const auto chosen = prompter->choose(request);
  EXPECT_EQ(shownPrompt, "Use as Backup");
  EXPECT_EQ(shownFolder, start.path());
  EXPECT_EQ(shownMessage, request.message);
  EXPECT_TRUE(foldersOnly);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, start.path());

  // Rejecting the same request must give no value, even though it names a start folder.
  whenShown([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
  EXPECT_FALSE(prompter->choose(request));
}

// A question opens over the main window, even when it was asked from the
// tray panel (a popup in the screen's corner), and the panel closes.
TEST(QtPrompter, QuestionsOpenOverTheMainWindowNotTheTrayPanel) {
  // The two windows are kept apart so that the position tells them from each other: the main
  // window spans x from 40 to about 560, while the panel starts at 700. A dialog centred on the
  // panel would have its centre near x 850, outside the main window.
  QMainWindow main;
  main.setGeometry(40, 60, 520, 400);
  main.show();
  QWidget panel(nullptr, Qt::Popup);
  panel.setGeometry(700, 0, 300, 200);
  panel.show();
  panel.activateWindow();
  auto prompter = makeQtPrompter();
  // The defaults are the failing values, so a look that never happened cannot pass the checks
  // below.
  struct Seen {
    QWidget* parent = nullptr;
    QPoint centre;
    bool panelShown = true;
  };
  const auto look = [&](Seen& seen, std::function<void(QWidget*)> close) {
    // close is captured by copy because the action runs after this lambda has returned; seen and
    // panel belong to the test and outlive the dialog.
    whenShown([&seen, &panel, close](QWidget* dialog) {
      // Recorded before the dialog is closed, so panelShown tells whether the panel was gone while
      // the question was still open.
      seen = {dialog->parentWidget(), dialog->geometry().center(), panel.isVisible()};
      close(dialog);
    });
  };
  Seen alert, chooser;
  look(alert, [](QWidget* d) { d->close(); });
  prompter->ask({"Require this drive?", "It counts as a copy from now on.", {"Require", "Not Now"}, {}});
  // The first question closed the panel, so it is shown again to give the chooser the same
  // starting point.
  panel.show();
  look(chooser, [](QWidget* d) { qobject_cast<QDialog*>(d)->reject(); });
  prompter->choose({.prompt = "Choose", .message = "Choose a folder.", .startFolder = {}});
  for (const Seen* seen : {&alert, &chooser}) {
    EXPECT_EQ(seen->parent, &main);
    // Only the centre is compared, so the dialog's size does not matter.
    EXPECT_TRUE(main.frameGeometry().contains(seen->centre))
        << seen->centre.x() << "," << seen->centre.y() << " outside the main window";
    EXPECT_FALSE(seen->panelShown);
  }
}

}  // namespace
}  // namespace qf::app
