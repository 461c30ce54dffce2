/*
 * Draws one device row and decides from the model's state what it says and how it ends.
 * deviceActionRow() lays out icon, name and caption, and addTrailing() adds the spinner, bar,
 * button or menu. The row keeps no state and doesn't follow progress itself: it shows the model as
 * it was when built. Its click handlers copy what they need from the DeviceRow, so that record may
 * go once the row exists.
 */
#include "app/pages/devices/devices_action_row.h"

#include <QProgressBar>

#include <algorithm>

#include "app/pages/devices/devices_kit.h"
#include "app/pages/symbols.h"

namespace qf::app {

bool rowIsReading(const Model& model, const DeviceRow& r) {
  return r.isCamera && model.isReading(r.name);
}

QString readingCaption(const std::optional<ImportProgress>& p) {
  // Counts are used only when both are present and the total is above zero. With 12 done of 340
  // the caption is "importing 12 of 340…", and 0 of 340 is shown as well, because a present zero
  // counts as progress.
  if (p && (p->kind == "camera" || p->kind == "photos") && p->phase != "scanning" && p->done && p->total &&
      *p->total > 0) {
    return QStringLiteral("importing %1 of %2…").arg(*p->done).arg(*p->total);
  }
  return QStringLiteral("reading the camera…");
}

bool rowIsImporting(const Model& model, const DeviceRow& r) {
  // The size test comes first because args[1], the card's path, is read below.
  if (r.isCamera || r.blocked || r.args.size() < 2) return false;
  const auto& p = model.progress();
  if (p && p->kind == "card" && p->source == r.args[1]) return true;
  // Catches the time before a progress record names this card: the row's button passes these same
  // arguments to runAction().
  return model.busyArgs() == r.args;
}

namespace {

// The import's bar: moving while the card is scanned or before counts come.
QProgressBar* importBar(const std::optional<ImportProgress>& p) {
  auto* bar = new QProgressBar;
  bar->setObjectName("importProgress");
  bar->setTextVisible(false);
  bar->setFixedSize(80, 8);
  if (p && p->phase != "scanning" && p->done && p->total && *p->total > 0) {
    // QProgressBar holds ints; large counts are scaled to a per-mille bar.
    bar->setRange(0, 1000);
    // Done is capped at the total, so 9 of 8 still gives 1000. Multiplying before dividing keeps
    // the fraction: 3 of 8 is 3000 / 8 = 375.
    bar->setValue(int(1000 * std::min(*p->done, *p->total) / *p->total));
  } else {
    // An empty range makes QProgressBar show its moving busy state.
    bar->setRange(0, 0);
  }
  return bar;
}

// The card's menu: choosing photos and clearing the card.
QToolButton* cardMenu(PageContext ctx, const DeviceRow& r, const std::function<void()>& showWindow) {
  // Reads args[1] unchecked, so the caller must make sure there are at least two arguments, as
  // addTrailing() does.
  Model* m = &ctx.model;
  QMenu* menu = nullptr;
  QToolButton* more = menuButton(ctx.themes.theme(), "deviceMenu", menu, "More for “" + r.name + "”");
  enableWhenIdle(more, *m);
  const QString path = r.args[1], name = r.name;
  QObject::connect(menu->addAction("Choose Photos…"), &QAction::triggered, m, [m, path, name, showWindow] {
    if (showWindow) showWindow();
    m->setCardPickerTarget(CardClearTarget{.path = path, .name = name});
  });
  QObject::connect(menu->addAction("Clear Card…"), &QAction::triggered, m, [m, path, name, showWindow] {
    // Its sheet belongs to the window's Devices page: the window comes first.
    if (showWindow) showWindow();
    m->setCardClearTarget(CardClearTarget{.path = path, .name = name});
  });
  return more;
}

// What ends the row: nothing for a blocked device, a spinner while a camera
// is read, the progress bar while a card is imported, else the button and a
// card's menu.
void addTrailing(QHBoxLayout* row, PageContext ctx, const DeviceRow& r, const std::function<void()>& showWindow) {
  Model* m = &ctx.model;
  if (r.blocked) return;
  // captionOf() tests reading and importing in this same order, so the caption and the end of the
  // row describe the same state.
  if (rowIsReading(*m, r)) {
    auto* spinner = new QProgressBar;
    spinner->setObjectName("readingSpinner");
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 8);
    spinner->setToolTip("Reading the camera — a full card can take a while");
    row->addWidget(spinner);
    return;
  }
  if (rowIsImporting(*m, r)) {
    row->addWidget(importBar(m->progress()));
    return;
  }
  QPushButton* action = button(r.buttonLabel, "deviceButton");
  enableWhenIdle(action, *m);
  const QStringList args = r.args;
  QObject::connect(action, &QPushButton::clicked, m, [m, args] { m->runAction(ModelAction::import, args); });
  row->addWidget(action);
  // Only a card whose arguments include a path gets the menu.
  if (!r.isCamera && r.args.size() >= 2) row->addWidget(cardMenu(ctx, r, showWindow));
}

QString captionOf(const Model& m, const DeviceRow& r) {
  if (rowIsReading(m, r)) return readingCaption(m.progress());
  if (rowIsImporting(m, r)) return cardImportCaption(m.progress());
  return r.caption;
}

}  // namespace

QWidget* deviceActionRow(PageContext ctx, const DeviceRow& r, std::function<void()> showWindow, RowShape shape) {
  Model* m = &ctx.model;
  const Theme t = ctx.themes.theme();
  auto* w = new QWidget;
  w->setObjectName("deviceRow:" + r.id);
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 2, 0, 2);
  h->setSpacing(10);
  // In the narrow shape the column grows by the button under the caption, so the icon is held at
  // the top beside the name. In the wide shape it is centred.
  h->addWidget(rowIcon(r.icon, r.known ? plain::green() : plain::orange(), 20), 0,
               shape == RowShape::narrow ? Qt::AlignTop : Qt::Alignment());
  auto* column = new QVBoxLayout;
  column->setSpacing(1);
  column->addWidget(textLabel(r.name, bodyFont(), t.onCanvas, false, "deviceName"));
  column->addWidget(textLabel(captionOf(*m, r), captionFont(), secondary(t), true, "deviceCaption"));
  h->addLayout(column, 1);
  if (shape == RowShape::wide) {
    addTrailing(h, ctx, r, showWindow);
    return w;
  }
  auto* below = new QHBoxLayout;
  below->setContentsMargins(0, 4, 0, 0);
  addTrailing(below, ctx, r, showWindow);
  // The stretch keeps the button or bar at the left edge under the caption.
  below->addStretch();
  column->addLayout(below);
  return w;
}

}  // namespace qf::app
