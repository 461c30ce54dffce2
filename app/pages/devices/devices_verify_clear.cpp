/*
 * Builds the two steps of clearing a device. The sheet collects an optional cutoff date and hands
 * it, with the card path if there is one, to the model's startClear. Once a plan exists, the free
 * functions word it, and clearConfirmAlert puts it before the user in a message box whose outcome
 * goes back to the model as confirmClearDelete or cancelClearDelete. The sheet and the box share
 * no state of their own: the model's pending plan is the link between them.
 */
#include "app/pages/devices/devices_verify_clear.h"

#include <QPushButton>

#include "app/core/formatters.h"
#include "app/pages/devices/devices_kit.h"

namespace qf::app {

VerifyClearSheet::VerifyClearSheet(PageContext ctx, std::optional<QString> cardPath,
                                   std::optional<QString> cardName, QWidget* parent)
    : QDialog(parent), ctx_(ctx), cardPath_(std::move(cardPath)), cardName_(std::move(cardName)) {
  // The parameters were moved from in the initializer list, so from here on only the members
  // cardPath_ and cardName_ may be read.
  QVBoxLayout* v = setUpSheet(this, cardPath_ ? "cardClearSheet" : "cameraClearSheet", 440);
  const Theme t = ctx_.themes.theme();
  v->addWidget(sheetTitle(title()));
  v->addWidget(textLabel(explanation(), calloutFont(), secondary(t), true, "clearExplanation"));
  onlyOlder_ = new QCheckBox("Only delete photos older than a date");
  onlyOlder_->setObjectName("onlyOlderToggle");
  v->addWidget(onlyOlder_);
  auto* dateRow = new QHBoxLayout;
  dateRow->addWidget(new QLabel("Delete photos before"));
  // The picker starts 30 days back and stays disabled until the checkbox is ticked; its date
  // counts only then.
  before_ = new QDateEdit(QDate::currentDate().addDays(-30));
  before_->setObjectName("beforePicker");
  before_->setAccessibleName("Delete photos before");
  before_->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
  before_->setCalendarPopup(true);
  before_->setEnabled(false);
  dateRow->addWidget(before_);
  dateRow->addStretch();
  v->addLayout(dateRow);
  note_ = textLabel("Recent photos stay on the camera as a working set; everything is still archived.",
                    captionFont(), secondary(t), true, "workingSetNote");
  note_->setVisible(false);
  v->addWidget(note_);
  QPushButton *cancel, *clear;
  v->addLayout(sheetButtons(cancel, clear, cardPath_ ? "Clear Card" : "Verify & Clear", "clearButton"));
  clear->setProperty("destructive", true);
  // The picker and the note follow the checkbox together. The note's appearance changes the height
  // the sheet needs, hence the adjustSize after it.
  connect(onlyOlder_, &QCheckBox::toggled, this, [this](bool on) {
    before_->setEnabled(on);
    note_->setVisible(on);
    adjustSize();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(clear, &QPushButton::clicked, this, &VerifyClearSheet::confirm);
}

QString VerifyClearSheet::title() const {
  if (cardPath_) return "Clear Card “" + cardName_.value_or(QString()) + "”";
  return "Verify & Clear Camera";
}

QString VerifyClearSheet::explanation() const {
  const QString source = cardPath_ ? "card" : "camera";
  return QString("Quietframe reads each photo to confirm it's protected (importing anything new), then deletes only") +
         " the confirmed ones from the " + source + ". Files that don't" +
         " yet meet your protection policy are always kept." +
         (cardPath_ ? " (You can also just format the card once it's safe to format.)"
                    : " Reading a full camera can take a while.");
}

// An unticked checkbox leaves the cutoff empty, so the date still standing in the disabled picker
// is not passed on. This only starts the clear; deleting waits for the confirmation box.
void VerifyClearSheet::confirm() {
  std::optional<QDate> before;
  if (onlyOlder_->isChecked()) before = before_->date();
  ctx_.model.startClear(cardPath_, before);
  accept();
}

// A plan with an empty source path counts as a camera plan, just like one with no path at all.
QString clearDeviceWord(const ClearPlan& plan) {
  return plan.source_path && !plan.source_path->isEmpty() ? QStringLiteral("card") : QStringLiteral("camera");
}

QString clearConfirmTitle(const ClearPlan& plan) {
  return "Delete " + counted(plan.count, "photo", "photos") + " from the " + clearDeviceWord(plan) + "?";
}

// The count of kept files is always stated, even when it is zero. Reasons in plan.held are joined
// with semicolons: “a” and “b” add “Kept for a reason of their own: a; b.”
QString clearConfirmMessage(const ClearPlan& plan) {
  QString message = "These are verified, protected, and safely archived. " +
                    counted(plan.kept, "file that isn't", "files that aren't") + " yet protected will be kept.";
  if (!plan.held.isEmpty()) message += " Kept for a reason of their own: " + plan.held.join("; ") + ".";
  return message + " Nothing is deleted until you choose Delete.";
}

// The box comes back not yet shown, so the caller has to open it. It deletes itself when closed,
// and no pointer to it should be used after that.
QMessageBox* clearConfirmAlert(PageContext ctx, const ClearPlan& plan, QWidget* parent) {
  auto* box = new QMessageBox(QMessageBox::Warning, clearConfirmTitle(plan), clearConfirmTitle(plan),
                              QMessageBox::NoButton, parent);
  box->setObjectName("clearConfirm");
  box->setInformativeText(clearConfirmMessage(plan));
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_WindowPropagation);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* del = box->addButton("Delete", QMessageBox::DestructiveRole);
  del->setObjectName("deleteButton");
  QPushButton* cancel = box->addButton("Cancel", QMessageBox::RejectRole);
  cancel->setObjectName("cancelButton");
  // Escape counts as Cancel, and Enter lands on Cancel too, so deleting takes a deliberate choice
  // of the other button.
  box->setEscapeButton(cancel);
  box->setDefaultButton(cancel);
  // The handler runs long after this function has returned, so it captures a pointer to the model
  // and not the local ctx. With the model as the connection's context object, the handler is
  // dropped if the model goes first.
  Model* m = &ctx.model;
  QObject::connect(box, &QMessageBox::finished, m, [m, box, del] {
    if (box->clickedButton() == del) {
      m->confirmClearDelete();
    } else if (m->pendingClear()) {
      m->cancelClearDelete();
    }
  });
  return box;
}

}  // namespace qf::app
