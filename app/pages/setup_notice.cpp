/*
 * Shows the model's set-up problems as a box with one row for each and a button to try again, and
 * hides itself when there are none. The box is never edited in place: a change in the problems or
 * the theme runs rebuild(), which retires the old box and makes a new one from the model's current
 * state.
 */
#include "app/pages/setup_notice.h"

#include <QLabel>
#include <QPushButton>

#include "app/pages/section_box.h"
#include "app/pages/symbols.h"

namespace qf::app {

SetupNotice::SetupNotice(PageContext context, QWidget* parent) : QWidget(parent), ctx_(context) {
  setObjectName("setupNotice");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  connect(&ctx_.model, &Model::setupProblemsChanged, this, &SetupNotice::rebuild);
  connect(&ctx_.themes, &ThemeManager::changed, this, &SetupNotice::rebuild);
  rebuild();
}

void SetupNotice::rebuild() {
  retireWidget(content_);
  // Cleared at once, because the return below for an empty list would otherwise leave a pointer to
  // the retired box.
  content_ = nullptr;
  const QList<SetupProblem> problems = ctx_.model.setupProblems();
  setVisible(!problems.isEmpty());
  if (problems.isEmpty()) return;
  const Theme t = ctx_.themes.theme();
  auto* box = new SectionBox(ctx_.themes, {}, 6);
  for (const SetupProblem& problem : problems) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(symbolLabel(sym("exclamationmark.triangle.fill"), Theme::accent(), 14), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel(problem.title, calloutFont(QFont::DemiBold), t.onCanvas, true, "setupProblemTitle"));
    auto* reason = textLabel(problem.reason, captionFont(), secondary(t), true, "setupProblemReason");
    auto* remedy = textLabel(problem.remedy, captionFont(), t.onCanvas, true, "setupProblemRemedy");
    for (QLabel* label : {reason, remedy}) {
      // Lets the user copy a path or command out of the text.
      label->setTextInteractionFlags(Qt::TextSelectableByMouse);
      texts->addWidget(label);
    }
    row->addLayout(texts, 1);
    box->body()->addLayout(row);
  }
  auto* again = button(ctx_.model.checkingSetup() ? "Checking…" : "Try Again", "setupTryAgainButton");
  // No second try can be started from here while a check is running.
  again->setEnabled(!ctx_.model.checkingSetup());
  connect(again, &QPushButton::clicked, this, [this] { ctx_.model.retrySetup(); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(again);
  box->body()->addLayout(buttons);
  content_ = box;
  layout_->addWidget(box);
}

}  // namespace qf::app
