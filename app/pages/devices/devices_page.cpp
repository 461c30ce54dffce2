/*
 * Lays out the devices page from the model's current state: connected devices, the rows that add
 * cameras and folders, the approved devices and the last result. Each build makes the widgets
 * anew, and their handlers pass actions to the model or open dialogs through the shared
 * DevicesSheets object. Controls that start engine work are greyed at build time while another
 * action runs. Handlers hold copies of what they need, since the rows they were built from are
 * local to the build.
 */
#include "app/pages/devices/devices_page.h"

#include "app/pages/devices/devices_action_row.h"
#include "app/pages/devices/devices_kit.h"
#include "app/pages/page_widgets.h"
#include "app/pages/section_box.h"
#include "app/pages/symbols.h"

namespace qf::app {

namespace {

// The empty-list hint, wrapping when the column is narrow.
QWidget* hint(const Theme& t, const QString& icon, const QString& text) {
  QWidget* w = emptyHint(t, icon, text);
  // The shared hint leaves its labels inside the widget it returns, so they are looked up there to
  // change their wrapping.
  for (QLabel* l : w->findChildren<QLabel*>()) l->setWordWrap(true);
  return w;
}

// What an empty list says: `empty` once the engine has given a status;
// before that the list is not known, and the hint says why.
QString emptyListText(const Model& m, const QString& empty, const QString& waiting) {
  // A known status wins even if an error is also present. Without one, an error gives the "Not
  // known" text, and with neither the engine is still being waited for, so `waiting` is shown.
  if (m.status()) return empty;
  return m.error() ? QStringLiteral("Not known while Quietframe's engine gives no status — see the message above")
                   : waiting;
}

}  // namespace

DevicesPage::DevicesPage(PageContext context, QWidget* parent) : RebuildingPage(context, parent) {
  // sheets_ must be set before build() first runs, because the section builders copy the pointer
  // into their click handlers.
  sheets_ = new DevicesSheets(ctx_, this);
  start();
}

void DevicesPage::build(QVBoxLayout* layout) {
  layout->setSpacing(18);
  layout->addWidget(pageHeader(theme(), "Devices",
                               QString("Cards and cameras Quietframe imports from. New devices always ask before "
                                       "their photos flow into your library.")));
  layout->addWidget(connectedSection());
  layout->addWidget(addCameraRows());
  layout->addWidget(watchFolderRow());
  // This section and the result line may be null when there is nothing to show, and are then left
  // out so that no gap remains.
  if (QWidget* w = watchedFoldersSection()) layout->addWidget(w);
  layout->addWidget(photosLibrarySection());
  layout->addWidget(approvedSection());
  if (QWidget* w = resultLine()) layout->addWidget(w);
}

QWidget* DevicesPage::connectedSection() {
  SectionBox* b = box(ctx_, "Connected now");
  b->setObjectName("connectedSection");
  const QList<DeviceRow> rows = ctx_.model.deviceRows();
  if (rows.isEmpty()) {
    b->body()->addWidget(hint(theme(), sym("sdcard"),
                              emptyListText(ctx_.model, "Insert a card or connect a camera — it will appear here",
                                            "Looking for cards and cameras…")));
    return b;
  }
  // The rows keep the order in which the model lists them.
  for (const DeviceRow& row : rows) b->body()->addWidget(deviceActionRow(ctx_, row));
  return b;
}

QWidget* DevicesPage::addCameraRows() {
  Model* m = &ctx_.model;
  const Theme t = theme();
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  QPushButton* add = symbolButton(t, sym("camera.badge.ellipsis"), "Add Camera…", "addCameraButton");
  enableWhenIdle(add, *m);
  // The model is both the captured pointer and the connection's context, so the handler does not
  // depend on the page and is disconnected if the model goes away.
  connect(add, &QPushButton::clicked, m, [m] { m->runAction(ModelAction::trustCamera, {"trust-camera"}); });
  v->addWidget(buttonRow(t, {add},
                         "Connect the camera by USB, power it on, then click — it gets approved and imported in one "
                         "step."));
  // Offered only while a camera is connected, since the check compares the photos that are on it.
  if (!m->connectedCameras().isEmpty()) {
    QPushButton* clear = symbolButton(t, sym("trash.circle"), "Verify & Clear Camera…", "verifyClearCameraButton");
    enableWhenIdle(clear, *m);
    // A local copy lets the lambda capture the sheets pointer itself instead of the page.
    DevicesSheets* sheets = sheets_;
    connect(clear, &QPushButton::clicked, sheets, [sheets] { sheets->showVerifyClear(); });
    v->addWidget(buttonRow(t, {clear},
                           "Confirm every photo on the camera is protected, then delete only those — the safe way to "
                           "empty a full camera."));
  }
  return w;
}

QWidget* DevicesPage::watchFolderRow() {
  Model* m = &ctx_.model;
  const Theme t = theme();
  QPushButton* once = symbolButton(t, sym("folder"), "Import Folder…", "importFolderButton");
  QPushButton* watch = symbolButton(t, sym("folder.badge.plus"), "Watch Folder…", "watchFolderButton");
  enableWhenIdle(once, *m);
  enableWhenIdle(watch, *m);
  connect(once, &QPushButton::clicked, m, [m] { m->importFolder(); });
  connect(watch, &QPushButton::clicked, m, [m] { m->watchFolder(); });
  return buttonRow(t, {once, watch},
                   "Import a folder of photos once, or watch it so photos added later import on their own.");
}

// False unless the status, its cloud part and the enabled flag are all there and the flag is true;
// an unknown state therefore hides the cloud items.
bool DevicesPage::cloudOn() const {
  const auto& s = ctx_.model.status();
  return s && s->cloud && s->cloud->enabled.value_or(false);
}

// Adds the menu entries that concern one source. `kindFlag` and `key` together identify it to the
// engine, for example "--card" with the card's key, while `display` is the name shown to the user.
// The lambdas capture by value, because the reference parameters are gone by the time an entry is
// chosen.
void DevicesPage::addSourceItems(QMenu* menu, const QString& kindFlag, const QString& key, const QString& display,
                                 const std::optional<QString>& current,
                                 const std::optional<QString>& reuploadCurrent) {
  Model* m = &ctx_.model;
  DevicesSheets* sheets = sheets_;
  connect(menu->addAction("Destination…"), &QAction::triggered, sheets, [=] {
    sheets->editAlbum(AlbumEditTarget{.kindFlag = kindFlag, .key = key, .display = display, .current = current});
  });
  connect(menu->addAction("Import Tags…"), &QAction::triggered, m, [=] {
    // The tags sheet is requested through the model, not through `sheets`, and gets no current
    // album because it does not edit one.
    m->setImportTagsTarget(AlbumEditTarget{.kindFlag = kindFlag, .key = key, .display = display, .current = std::nullopt});
  });
  if (cloudOn()) {
    connect(menu->addAction("Re-upload to Google Photos…"), &QAction::triggered, sheets, [=] {
      // Carries `reuploadCurrent`, which may differ from the destination album passed to the first
      // entry.
      sheets->offerReupload(
          AlbumEditTarget{.kindFlag = kindFlag, .key = key, .display = display, .current = reuploadCurrent});
    });
  }
}

QWidget* DevicesPage::approvedSection() {
  Model* m = &ctx_.model;
  const Theme t = theme();
  SectionBox* b = box(ctx_, "Approved for automatic import");
  b->setObjectName("approvedSection");
  const QList<TrustedRow> rows = m->trustedRows();
  if (rows.isEmpty()) {
    b->body()->addWidget(
        hint(t, sym("checkmark.seal"),
             emptyListText(*m, "No devices approved yet — click “Always Import” when one is connected",
                           "Looking for the devices you approved…")));
    return b;
  }
  for (const TrustedRow& r : rows) {
    auto* row = new QWidget;
    row->setObjectName("trustedRow:" + r.id);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    h->setSpacing(10);
    h->addWidget(rowIcon(r.icon, secondary(t)));
    // Without a caption the name stands directly in the row; with one, name and caption share a
    // column that takes the same stretch, so the menu button stays at the trailing edge in both
    // cases.
    if (r.caption.isEmpty()) {
      h->addWidget(textLabel(r.name, bodyFont(), t.onCanvas, false, "trustedName"), 1);
    } else {
      // A card taken out while its verdict is not safe: what it still holds.
      auto* column = new QVBoxLayout;
      column->setSpacing(1);
      column->addWidget(textLabel(r.name, bodyFont(), t.onCanvas, false, "trustedName"));
      column->addWidget(textLabel(r.caption, captionFont(), plain::orange(), true, "trustedCaption"));
      h->addLayout(column, 1);
    }
    QMenu* menu = nullptr;
    QToolButton* more = menuButton(t, "trustedMenu", menu, "More for “" + r.name + "”");
    // Greying the button closes off the whole menu, so the entries need no check of their own.
    enableWhenIdle(more, *m);
    const bool camera = r.kind == "camera";
    // The second argument of the row's untrust command names the device to the engine. With fewer
    // than two arguments the visible name is used instead.
    const QString key = r.args.size() >= 2 ? r.args[1] : r.name;
    // Every kind other than "camera" is treated as a card.
    const QString flag = camera ? "--camera" : "--card";
    // No current album is given for a re-upload from this list, so that sheet starts without one.
    addSourceItems(menu, flag, key, r.name, camera ? m->cameraAlbum(key) : m->cardAlbum(key), std::nullopt);
    if (camera) {
      QMenu* del = menu->addMenu("Delete after import");
      // Three states: no value means the global setting applies, true and false override it for
      // this camera.
      const std::optional<bool> now = m->cameraDeleteOverride(key);
      const struct {
        QString text;
        std::optional<bool> value;
      } choices[] = {{"Use global setting", std::nullopt},
                     {"Always for this camera", true},
                     {"Never for this camera", false}};
      for (const auto& c : choices) {
        const std::optional<bool> value = c.value;
        // Comparing the optionals marks exactly one entry. With an override of false, "Never for
        // this camera" gets the tick, and "Use global setting" does not, because an empty optional
        // is not equal to false.
        connect(del->addAction((now == value ? "✓ " : "") + c.text), &QAction::triggered, m,
                [m, key, value] { m->setCameraDeleteOverride(key, value); });
      }
    }
    menu->addSeparator();
    // Copied because `r` refers to an element of the local `rows`, which is gone before the entry
    // can be clicked.
    const QStringList args = r.args;
    connect(menu->addAction("Stop Auto-Import"), &QAction::triggered, m,
            [m, args] { m->runAction(ModelAction::untrust, args); });
    h->addWidget(more);
    b->body()->addWidget(row);
  }
  return b;
}

QWidget* DevicesPage::resultLine() {
  const Model& m = ctx_.model;
  // Null tells build() to add nothing, which is the case until some action has left a result.
  if (!m.lastResult()) return nullptr;
  return resultLines(ctx_);
}

}  // namespace qf::app
