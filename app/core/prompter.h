// The one way the model asks the user something: a modal alert with buttons
// in a fixed order (the first is the default unless it says otherwise) and,
// optionally, a pop-up
// choice, or a modal chooser of a folder (or of a file or folder). The
// application shows them with Qt widgets (QtPrompter, in
// app/platform/prompter_qt.cpp); tests answer them from a script
// (app/tests/scripted_prompter.h), so no display is needed.
//
// Main thread only. Each call returns when the user has answered; the
// application is brought to the front first.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace qf::app {

struct Alert {
  QString title;
  QString text;         // the informative text below the title
  QStringList buttons;  // in order
  QStringList choices;  // a pop-up of these titles when not empty; the first is selected
  int defaultButton = 0;  // the one Return presses: Cancel where the other choice is hard to undo
};

struct AlertAnswer {
  int button = -1;  // index into Alert::buttons; -1 when none was chosen
  int choice = 0;   // the selected entry of the pop-up

  bool clicked(int index) const { return button == index; }
};

struct ChooserRequest {
  bool filesToo = false;          // files may be chosen as well as folders
  bool canCreateFolders = false;  // the chooser offers "New Folder"
  QString prompt;                 // the accept button
  QString message;                // shown above the listing
  QString startFolder;            // empty: the chooser's own choice
};

class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual AlertAnswer ask(const Alert& alert) = 0;
  // The chosen path as the chooser gives it (absolute), or nothing when
  // cancelled.
  virtual std::optional<QString> choose(const ChooserRequest& request) = 0;
};

// Alerts and choosers as modal Qt dialogs over the application's active
// window. Needs a QApplication.
std::shared_ptr<Prompter> makeQtPrompter();

}  // namespace qf::app
