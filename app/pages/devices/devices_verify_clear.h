// Verify-and-clear of a camera or card in two steps: the sheet that asks for
// the options and starts the engine's planning run, and the confirmation of
// the prepared plan, which carries it out or drops it.
#pragma once

#include <QCheckBox>
#include <QDateEdit>
#include <QDialog>
#include <QMessageBox>

#include <optional>

#include "app/pages/page_kit.h"

namespace qf::app {

// The sheet. Without a card path it clears the connected camera.
// Object names: "sheetTitle", "clearExplanation", "onlyOlderToggle",
// "beforePicker", "workingSetNote", "cancelButton", "clearButton".
class VerifyClearSheet : public QDialog {
 public:
  VerifyClearSheet(PageContext ctx, std::optional<QString> cardPath, std::optional<QString> cardName,
                   QWidget* parent);

  QString title() const;
  QString explanation() const;

 private:
  void confirm();

  PageContext ctx_;
  std::optional<QString> cardPath_, cardName_;
  QCheckBox* onlyOlder_;
  QDateEdit* before_;
  QWidget* note_;
};

// What the confirmation says about `plan`; "card" when the plan was made for
// a card, else "camera".
QString clearDeviceWord(const ClearPlan& plan);
QString clearConfirmTitle(const ClearPlan& plan);
QString clearConfirmMessage(const ClearPlan& plan);

// The confirmation of the model's pending plan: "Delete" carries it out,
// any other way of closing drops it. Object name "clearConfirm"; buttons
// "deleteButton" and "cancelButton".
QMessageBox* clearConfirmAlert(PageContext ctx, const ClearPlan& plan, QWidget* parent);

}  // namespace qf::app
