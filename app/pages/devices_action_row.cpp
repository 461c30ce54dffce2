/*
 * Builds one device's row as a fresh widget: an icon, a name over a caption, and then whatever the
 * device's state allows. A blocked device gets no controls, a camera being read gets a busy bar,
 * and the rest get their import button, with a menu added for cards. The row is a snapshot of the
 * model when it was built, so a change of state needs a new row; clicks go to the model.
 */
#include "app/pages/devices_action_row.h"

#include <QProgressBar>

#include "app/pages/devices_kit.h"
#include "app/pages/symbols.h"

namespace qf::app {

bool rowIsReading(const Model& model, const DeviceRow& r) {
  return r.isCamera && model.isReading(r.name);
}

// Numbers appear only for a camera or photos run that is past scanning and has both counts, with a
// total above zero: 12 of 340 gives “importing 12 of 340…”. In other cases the caption stays
// general.
QString readingCaption(const std::optional<ImportProgress>& p) {
  if (p && (p->kind == "camera" || p->kind == "photos") && p->phase != "scanning" && p->done && p->total &&
      *p->total > 0) {
    return QStringLiteral("importing %1 of %2…").arg(*p->done).arg(*p->total);
  }
  return QStringLiteral("reading the camera…");
}

QWidget* deviceActionRow(PageContext ctx, const DeviceRow& r, std::function<void()> showWindow) {
  Model* m = &ctx.model;
  const Theme t = ctx.themes.theme();
  const bool reading = rowIsReading(*m, r);
  auto* w = new QWidget;
  w->setObjectName("deviceRow:" + r.id);
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 2, 0, 2);
  h->setSpacing(10);
  h->addWidget(rowIcon(r.icon, r.known ? plain::green() : plain::orange(), 20));
  auto* column = new QVBoxLayout;
  column->setSpacing(1);
  column->addWidget(textLabel(r.name, bodyFont(), t.onCanvas, false, "deviceName"));
  column->addWidget(
      textLabel(reading ? readingCaption(m->progress()) : r.caption, captionFont(), secondary(t), r.blocked, "deviceCaption"));
  h->addLayout(column, 1);
  if (r.blocked) return w;
  if (reading) {
    auto* spinner = new QProgressBar;
    spinner->setObjectName("readingSpinner");
    // A range of 0 to 0 makes the progress bar a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 8);
    spinner->setToolTip("Reading the camera — a full card can take a while");
    h->addWidget(spinner);
    return w;
  }
  QPushButton* action = button(r.buttonLabel, "deviceButton");
  action->setEnabled(!isBusy(*m));
  // The handlers outlive the reference r, so they capture copies of its values.
  const QStringList args = r.args;
  QObject::connect(action, &QPushButton::clicked, m, [m, args] { m->runAction("import", args); });
  h->addWidget(action);
  // The card's path is the second argument, so the menu needs at least two of them.
  if (!r.isCamera && r.args.size() >= 2) {
    QMenu* menu = nullptr;
    QToolButton* more = menuButton(t, "deviceMenu", menu);
    more->setEnabled(!isBusy(*m));
    const QString path = r.args[1], name = r.name;
    QObject::connect(menu->addAction("Choose Photos…"), &QAction::triggered, m, [m, path, name, showWindow] {
      // showWindow may be empty. When given, it runs before the picker's target is set.
      if (showWindow) showWindow();
      m->setCardPickerTarget(CardClearTarget{.path = path, .name = name});
    });
    QObject::connect(menu->addAction("Clear Card…"), &QAction::triggered, m,
                     [m, path, name] { m->setCardClearTarget(CardClearTarget{.path = path, .name = name}); });
    h->addWidget(more);
  }
  return w;
}

}  // namespace qf::app
