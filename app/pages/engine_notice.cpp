/*
 * Shows the engine's problem and its messages in one box, or hides the whole widget when there is
 * neither. Each change of the model's error or of the theme throws the old box away and builds a
 * new one from the model's present state, so no label is ever updated in place.
 */
#include "app/pages/engine_notice.h"

#include "app/core/formatters.h"
#include "app/pages/section_box.h"
#include "app/pages/symbols.h"

namespace qf::app {
namespace {

constexpr int kMessagesShown = 3;

// `headline`, when given, stands over the text in bold.
QLayout* noticeRow(const char* icon, const QColor& colour, const QString& text, const Theme& t,
                   const QString& name, const QString& headline = {}) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(symbolLabel(icon, colour, 14), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  if (!headline.isEmpty()) texts->addWidget(textLabel(headline, calloutFont(QFont::DemiBold), t.onCanvas, true, "engineHeadline"));
  auto* label = textLabel(text, calloutFont(), t.onCanvas, true, name);
  // Lets the user select the text with the mouse and copy it, for instance a path in an error.
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  texts->addWidget(label);
  row->addLayout(texts, 1);
  return row;
}

}  // namespace

EngineNotice::EngineNotice(PageContext context, QWidget* parent) : QWidget(parent), ctx_(context) {
  setObjectName("engineNotice");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // The layout has to exist before the first rebuild, which adds the box to it. Connecting alone
  // would leave the notice blank until the next signal.
  connect(&ctx_.model, &Model::errorChanged, this, &EngineNotice::rebuild);
  connect(&ctx_.themes, &ThemeManager::changed, this, &EngineNotice::rebuild);
  rebuild();
}

void EngineNotice::rebuild() {
  retireWidget(content_);
  // Cleared at once, because the return below, taken when there is nothing to show, would
  // otherwise leave a pointer to the retired box.
  content_ = nullptr;
  const auto& error = ctx_.model.problem();
  const QStringList& messages = ctx_.model.engineMessages();
  setVisible(error || !messages.isEmpty());
  if (!error && messages.isEmpty()) return;
  const Theme t = ctx_.themes.theme();
  auto* box = new SectionBox(ctx_.themes, {}, 6);
  if (error) {
    box->body()->addLayout(
        noticeRow(sym("xmark.octagon.fill"), plain::red(), error->text, t, "engineError", error->headline));
  }
  for (qsizetype i = 0; i < messages.size() && i < kMessagesShown; ++i) {
    box->body()->addLayout(
        noticeRow(sym("exclamationmark.triangle.fill"), Theme::accent(), messages[i], t, "engineMessage"));
  }
  // With five messages the first three are shown and the last line reads “… and 2 more lines from
  // the engine”.
  if (messages.size() > kMessagesShown) {
    const qsizetype more = messages.size() - kMessagesShown;
    box->body()->addWidget(textLabel("… and " + counted(more, "more line", "more lines") + " from the engine",
                                     captionFont(), secondary(t), true, "engineMessagesMore"));
  }
  content_ = box;
  layout_->addWidget(box);
}

}  // namespace qf::app
