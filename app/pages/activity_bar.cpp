/*
 * Builds the line that tells what the engine is doing and keeps it current. activityLine() makes a
 * new widget from the model's present state, and ActivityBar calls it whenever the action, its
 * progress or its quiet time changes. The bar compares the texts of the new line with those on
 * show and swaps the widgets only when they differ; a theme change replaces the line regardless.
 */
#include "app/pages/activity_bar.h"

#include <QProgressBar>

#include "app/core/device_rows.h"
#include "app/core/formatters.h"

namespace qf::app {

QWidget* activityLine(PageContext ctx) {
  Model& m = ctx.model;
  // A running action comes before the note on a stopped import, which shows again afterwards while
  // the model still holds it.
  if (!m.busy() && m.stoppedImport()) {
    // Until another import starts: the card it read is not safe to format.
    auto* stopped = textLabel(stoppedImportLine(*m.stoppedImport()), calloutFont(QFont::Medium), plain::orange(),
                              true, "activityStopped");
    auto* row = new QWidget;
    row->setObjectName("activityLine");
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(stopped, 1);
    return row;
  }
  if (!m.busy()) return nullptr;
  const Theme t = ctx.themes.theme();
  auto* row = new QWidget;
  row->setObjectName("activityLine");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  auto* spinner = new QProgressBar;
  spinner->setObjectName("activitySpinner");
  // A minimum and maximum of 0 make the bar a busy indicator without a percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(24, 6);
  h->addWidget(spinner, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  const double now = m.now();
  QString title = actionTitle(*m.busy()) + "…";
  if (const auto since = m.busySince()) title += " · since " + clockTime(*since, now);
  texts->addWidget(textLabel(title, calloutFont(QFont::Medium), t.onCanvas, true, "activityTitle"));
  // A card run's steps after the import are told here too: from a distance
  // the run would look finished, or stuck.
  if (const auto& p = m.progress(); p && p->kind == QStringLiteral("card")) {
    if (const QString step = afterImportStep(*p); !step.isEmpty())
      texts->addWidget(textLabel(m.progressSourceName(*p) + " · " + step, captionFont(), secondary(t), true,
                                 "activityStep"));
  }
  if (const auto quiet = m.quietSince()) {
    // Whole minutes, rounded down: 479 seconds read as 7 minutes, so polls within the same minute
    // leave the text as it is.
    const qint64 minutes = qint64(now - *quiet) / 60;
    texts->addWidget(textLabel("No progress for " + counted(minutes, "minute", "minutes") +
                                   " — it may be stuck. If nothing moves on, stop it and try again.",
                               captionFont(), plain::orange(), true, "activityQuiet"));
  }
  h->addLayout(texts, 1);
  if (m.canStop()) {
    auto* stop = button("Stop", "activityStopButton");
    stop->setAccessibleName("Stop " + actionTitle(*m.busy()).toLower());
    // Captures a pointer to the model, not ctx, which is a parameter and gone by the time of a
    // click.
    QObject::connect(stop, &QPushButton::clicked, &m, [model = &m] { model->stopImport(); });
    h->addWidget(stop, 0, Qt::AlignTop);
  }
  return row;
}

ActivityBar::ActivityBar(PageContext context, QWidget* parent) : QWidget(parent), ctx_(context) {
  setObjectName("activityBar");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  Model* m = &ctx_.model;
  for (auto signal : {&Model::busyChanged, &Model::quietChanged, &Model::progressChanged}) {
    connect(m, signal, this, &ActivityBar::rebuild);
  }
  connect(&ctx_.themes, &ThemeManager::changed, this, [this] {
    shown_.clear();  // the new theme's colours
    retireWidget(content_);
    // Without content_ the comparison in rebuild() cannot keep the old line, whose texts may be
    // the same in both themes.
    content_ = nullptr;
    rebuild();
  });
  rebuild();
}

void ActivityBar::rebuild() {
  QWidget* line = activityLine(ctx_);
  // Replaced only when what it shows changes: a focused Stop keeps its focus
  // across the progress polls of every second.
  QString shown;
  if (line) {
    for (const QLabel* label : line->findChildren<QLabel*>()) shown += label->text() + '\n';
    // Whether Stop is offered can change while the texts stay the same, so it is part of the
    // comparison.
    shown += line->findChild<QPushButton*>() ? "stop" : "";
  }
  if (content_ && shown == shown_) {
    delete line;
    return;
  }
  shown_ = shown;
  retireWidget(content_);
  content_ = line;
  // With no line the whole bar hides and takes no room in the layout around it.
  setVisible(line != nullptr);
  if (line) layout_->addWidget(line);
}

}  // namespace qf::app
