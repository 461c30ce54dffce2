/*
 * Lists the imported days in the order the status gives them, one row each with a date, an item
 * count and a size, and thin lines between the rows. The base class runs the rebuilding and calls
 * build with the layout to fill; build reads the model's status anew each time and keeps nothing
 * between calls.
 */
#include "app/pages/history_page.h"

#include <QFrame>
#include <QLocale>

#include "app/core/formatters.h"
#include "app/pages/page_widgets.h"
#include "app/pages/section_box.h"
#include "app/pages/symbols.h"

namespace qf::app {

// start() is called here and not left to the base constructor: build is virtual, and while the
// base is being constructed a call would not reach this class's version.
HistoryPage::HistoryPage(PageContext context, QWidget* parent) : RebuildingPage(context, parent) { start(); }

void HistoryPage::build(QVBoxLayout* layout) {
  Theme t = theme();
  layout->setSpacing(18);
  layout->addWidget(pageHeader(t, "History", QString("What was imported, by day.")));
  auto* box = new SectionBox(ctx_.themes, {}, 0);
  layout->addWidget(box);
  const auto& status = ctx_.model.status();
  // No status yet, a status without a history and an empty history all give the same hint. The
  // return also guards the dereferences and days.last() below.
  if (!status || !status->history || status->history->isEmpty()) {
    box->body()->addWidget(emptyHint(t, sym("clock"), "No imports yet"));
    return;
  }
  box->body()->setContentsMargins(6, 6, 6, 6);
  const QList<HistoryDay>& days = *status->history;
  QFont mono = bodyFont();  // its digits are all one width
  for (const HistoryDay& day : days) {
    auto* row = new QWidget;
    row->setObjectName("historyRow:" + day.date);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 6, 0, 6);
    h->addWidget(textLabel(historyDate(day.date), bodyFont(), t.onCanvas, false, "day"));
    h->addStretch();
    h->addWidget(textLabel(QLocale().toString(day.count) + " items", bodyFont(), secondary(t), false, "count"));
    auto* size = textLabel(humanBytes(day.bytes), mono, secondary(t), false, "size");
    // The same fixed width in each row, with right alignment, lines the sizes up as a column and
    // keeps the counts beside them in place.
    size->setFixedWidth(90);
    size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(size);
    box->body()->addWidget(row);
    // A divider follows each day but the last. The comparison is by value, so it relies on no
    // earlier day being equal to the last one.
    if (!(day == days.last())) {
      auto* line = new QFrame;
      line->setObjectName("historyDivider");
      line->setFrameShape(QFrame::HLine);
      line->setFixedHeight(1);
      QPalette pal = line->palette();
      pal.setColor(QPalette::WindowText, t.hairline);
      line->setPalette(pal);
      box->body()->addWidget(line);
    }
  }
}

}  // namespace qf::app
