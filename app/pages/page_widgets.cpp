/*
 * Builds small widgets that pages share and decides how a running import is presented.
 * progressLook() turns a progress record into a kind of bar, counts and a caption without touching
 * a widget; progressLine() draws that and adds the Stop button. Nothing is kept between calls:
 * each widget is made without a parent, for the caller to place, and shows the values of that
 * moment, so a change appears only when it is built again.
 */
#include "app/pages/page_widgets.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/core/device_rows.h"
#include "app/core/formatters.h"
#include "app/pages/symbols.h"

namespace qf::app {

QWidget* pageHeader(const Theme& theme, const QString& title, const std::optional<QString>& subtitle) {
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 6);
  v->setSpacing(4);
  v->addWidget(textLabel(theme.isBrutalist ? title.toUpper() : title, theme.pageTitle(), theme.onCanvas,
                         false, "pageTitle"));
  if (subtitle) v->addWidget(textLabel(*subtitle, calloutFont(), secondary(theme), true, "pageSubtitle"));
  return box;
}

QWidget* emptyHint(const Theme& theme, const QString& icon, const QString& text) {
  auto* row = new QWidget;
  row->setObjectName("emptyHint");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 14, 0, 14);
  h->setSpacing(8);
  h->addStretch();
  h->addWidget(symbolLabel(icon, secondary(theme), 16));
  h->addWidget(textLabel(text, bodyFont(), secondary(theme), false, "emptyHintText"));
  h->addStretch();
  return row;
}

// The phase is tested before the counts, so a scan at 3 of 9 still gets a busy bar. A record with
// another phase and no usable counts falls through to no bar and an empty caption.
ProgressLook progressLook(const ImportProgress& p, const std::optional<QString>& source) {
  ProgressLook look;
  if (p.phase && *p.phase == "scanning") {
    look.bar = ProgressLook::busy;
    look.caption = "Scanning " + source.value_or("device") + "…";
  } else if (p.phase && *p.phase == "upgrading") {
    // The engine brings records of an earlier version up to date in one
    // step (about a minute for a million photos) before the run goes on.
    look.bar = ProgressLook::busy;
    look.caption = "Upgrading the records of " + counted(p.total.value_or(0), "photo", "photos") +
                   " for this version…";
  } else if (p.done && p.total && *p.total >= 1) {
    // The condition above asks for a total of at least 1, which the division in progressLine()
    // relies on.
    look.bar = ProgressLook::determinate;
    look.done = *p.done;
    look.total = *p.total;
    // A card run's steps after the import count the card's files again.
    if (const QString step = afterImportStep(p); !step.isEmpty()) {
      look.caption = source.value_or(QString()) + " · " + step;
      return look;
    }
    // A sync to a drive counts what it copied; an import, what was new.
    if (p.copied) {
      look.caption = QString("%1 · %2 of %3 · %4 copied").arg(source.value_or(QString())).arg(*p.done).arg(*p.total).arg(*p.copied);
      return look;
    }
    look.caption = QString("%1 · %2 of %3 · %4 new (%5)")
                       .arg(source.value_or(QString()))
                       .arg(*p.done)
                       .arg(*p.total)
                       .arg(p.new_.value_or(0))
                       .arg(humanBytes(p.bytes_new.value_or(0)));
  }
  return look;
}

QWidget* progressLine(PageContext ctx, const ImportProgress& p, bool showStop) {
  Theme theme = ctx.themes.theme();
  auto* row = new QWidget;
  row->setObjectName("progressLine");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  auto* inner = new QVBoxLayout;
  inner->setSpacing(3);
  std::optional<QString> source;
  // Without a source in the record, `source` stays empty and progressLook() picks its own wording,
  // such as "Scanning device…".
  if (p.source) source = ctx.model.progressSourceName(p);
  ProgressLook look = progressLook(p, source);
  if (look.bar != ProgressLook::none) {
    auto* bar = new QProgressBar;
    bar->setObjectName("progressBar");
    bar->setTextVisible(false);
    bar->setMaximumHeight(6);
    if (look.bar == ProgressLook::busy) {
      // An empty range makes QProgressBar show movement instead of a share.
      bar->setRange(0, 0);
    } else {
      // QProgressBar holds ints; large counts are scaled to a per-mille bar.
      bar->setRange(0, 1000);
      // The product is computed in 64 bits and only the quotient becomes an int: 12 of 340 gives
      // 12000 / 340 = 35.
      bar->setValue(int(1000 * look.done / look.total));
    }
    inner->addWidget(bar);
    inner->addWidget(textLabel(look.caption, captionFont(), secondary(theme), true, "progressCaption"));
  }
  // The stretch gives the text all the spare width, which keeps Stop at the far end even when
  // there is no bar.
  h->addLayout(inner, 1);
  if (showStop) {
    auto* stop = button("Stop", "stopButton");
    Model* model = &ctx.model;
    // The handler captures the model's address, not `ctx`, which is this call's own copy and gone
    // by the time of a click.
    QObject::connect(stop, &QPushButton::clicked, model, [model] { model->stopImport(); });
    h->addWidget(stop);
  }
  return row;
}

QWidget* resultLines(PageContext ctx) {
  const Model& m = ctx.model;
  Theme theme = ctx.themes.theme();
  auto* lines = new QWidget;
  lines->setObjectName("resultLines");
  auto* v = new QVBoxLayout(lines);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  // This label is added even when there is no result yet; its text is then empty.
  v->addWidget(textLabel(m.lastResult().value_or(QString()), captionFont(),
                         m.lastResultIsError() ? plain::red() : secondary(theme), true, "resultLine"));
  if (!m.lastResultWarning().isEmpty())
    v->addWidget(textLabel(m.lastResultWarning(), captionFont(), plain::orange(), true, "resultWarning"));
  return lines;
}

}  // namespace qf::app
