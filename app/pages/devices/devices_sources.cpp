// The devices page's source sections: the watched folders and the photo
// library.
#include <QDir>

#include "app/core/source_ids.h"
#include "app/pages/devices/devices_kit.h"
#include "app/pages/devices/devices_page.h"
#include "app/pages/section_box.h"
#include "app/pages/symbols.h"

namespace qf::app {

// Excluded is tested before missing, so a folder that is both is told as excluded. A connected
// folder "/p" with 12 seen files, import dates and the album "Trips" reads "/p · 12 files tracked
// · filed by import date · → Google Photos “Trips”".
QString folderStatusLine(const FolderSourceStatus& f) {
  if (f.excluded.value_or(false)) {
    return f.path + " · not watched — overlaps" + " the archive, a backup, or" + " Quietframe's data";
  }
  if (!f.connected) return f.path + " · folder missing";
  QStringList parts;
  if (f.date_from == "import") parts << "filed by import date";
  if (f.album) parts << "→ Google Photos “" + *f.album + "”";
  const QString detail = parts.isEmpty() ? QString() : " · " + parts.join(" · ");
  // A count the engine didn't give is shown as 0.
  return f.path + " · " + QString::number(f.seen.value_or(0)) + " files" + " tracked" + detail;
}

// Tests in the same order as folderStatusLine, so that icon and text tell the same state.
QString folderIcon(const FolderSourceStatus& f) {
  if (f.excluded.value_or(false)) return sym("exclamationmark.triangle");
  if (!f.connected) return sym("folder.badge.questionmark");
  return sym("folder.fill");
}

// Orange covers missing folders too, whereas the status text turns orange only for excluded ones.
bool folderIconIsOrange(const FolderSourceStatus& f) { return !f.connected || f.excluded.value_or(false); }

// With 40 seen items and the album "Trips" this gives "40 items tracked · → Google Photos
// “Trips”"; without an album it ends after "tracked".
QString photosLibraryLine(const PhotosLibraryStatus& p) {
  QString text = QString::number(p.seen.value_or(0)) + " items tracked";
  if (p.album) text += " · → Google Photos “" + *p.album + "”";
  return text;
}

QWidget* DevicesPage::watchedFoldersSection() {
  Model* m = &ctx_.model;
  const Theme t = theme();
  const auto& status = m->status();
  // No status, no folder list and an empty list all mean no section, so the caller must expect
  // null.
  if (!status || !status->folders || status->folders->isEmpty()) return nullptr;
  SectionBox* b = box(ctx_, "Watched folders");
  b->setObjectName("watchedFoldersSection");
  for (const FolderSourceStatus& f : *status->folders) {
    auto* row = new QWidget;
    row->setObjectName("folderRow:" + f.id);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    h->setSpacing(10);
    h->addWidget(rowIcon(folderIcon(f), folderIconIsOrange(f) ? plain::orange() : plain::blue(), 20));
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    column->addWidget(textLabel(f.id, bodyFont(), t.onCanvas, false, "folderName"));
    const QString line = folderStatusLine(f);
    // From here to the end of the row, `status` is this label and hides the model's status of the
    // same name.
    auto* status = new ElidedLabel(line);
    status->setObjectName("folderStatus");
    status->setFont(captionFont());
    setTextColour(status, f.excluded.value_or(false) ? plain::orange() : secondary(t));
    column->addWidget(status);
    h->addLayout(column, 1);
    QPushButton* sync = button("Sync Now", "syncFolderButton");
    if (f.connected) {
      enableWhenIdle(sync, *m);
    } else {
      sync->setEnabled(false);  // its line says that the folder is missing
    }
    // The engine is given the path with its tilde expanded, while the row shows it as the status
    // reports it. The click handler keeps its own copy, because `f` refers into the status and the
    // row outlives this loop.
    const QString path = SourceIds::expandTilde(f.path, QDir::homePath());
    connect(sync, &QPushButton::clicked, m, [m, path] { m->runAction(ModelAction::import, {"run", path}); });
    h->addWidget(sync);
    QMenu* menu = nullptr;
    QToolButton* more = menuButton(t, "folderMenu", menu, "More for “" + f.id + "”");
    enableWhenIdle(more, *m);
    // A folder has no separate display name, so its id serves as both key and name.
    addSourceItems(menu, "--folder", f.id, f.id, f.album, f.album);
    menu->addSeparator();
    // Copied for the same reason as the path: the action may be triggered long after the loop has
    // ended.
    const QString id = f.id;
    connect(menu->addAction("Stop Watching"), &QAction::triggered, m, [m, id] { m->unwatchFolder(id); });
    h->addWidget(more);
    b->body()->addWidget(row);
  }
  return b;
}

// Gives a widget in either case, unlike watchedFoldersSection: the full section when the library
// is enabled, otherwise the row for adding it. A missing status or an unset `enabled` counts as
// not enabled.
QWidget* DevicesPage::photosLibrarySection() {
  Model* m = &ctx_.model;
  const Theme t = theme();
  const auto& status = m->status();
  if (status && status->photos_library && status->photos_library->enabled.value_or(false)) {
    const PhotosLibraryStatus& p = *status->photos_library;
    SectionBox* b = box(ctx_, "Photo Library");
    b->setObjectName("photosLibrarySection");
    auto* h = new QHBoxLayout;
    h->setSpacing(10);
    h->addWidget(rowIcon(sym("photo.on.rectangle.angled"), QColor(175, 82, 222), 20));
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    column->addWidget(textLabel("Photos Library", bodyFont(), t.onCanvas));
    column->addWidget(textLabel(photosLibraryLine(p), captionFont(), secondary(t), false, "photosStatus"));
    h->addLayout(column, 1);
    QPushButton* sync = button("Sync Now", "syncPhotosButton");
    enableWhenIdle(sync, *m);
    connect(sync, &QPushButton::clicked, m, [m] { m->runAction(ModelAction::photos, {"photos"}); });
    h->addWidget(sync);
    QMenu* menu = nullptr;
    QToolButton* more = menuButton(t, "photosMenu", menu, "More for the Photos Library");
    enableWhenIdle(more, *m);
    // There is just one photo library, so it has no key; "--photos" alone names it, and
    // reuploadArguments leaves an empty key out.
    addSourceItems(menu, "--photos", QString(), "Photos Library", p.album, std::nullopt);
    menu->addSeparator();
    connect(menu->addAction("Stop Syncing Photos Library"), &QAction::triggered, m,
            [m] { m->setPhotosLibraryEnabled(false); });
    h->addWidget(more);
    b->body()->addLayout(h);
    return b;
  }
  // This system has no photo library of its own to bring in, so the row
  // stays, disabled, to say where such photos come from instead.
  QPushButton* add = symbolButton(t, sym("photo.on.rectangle.angled"), "Add Photos Library…", "addPhotosLibraryButton");
  add->setEnabled(false);
  // The pointer is copied, so the handler doesn't depend on the page object, and with `sheets` as
  // the context the connection ends when that object does. sheets_ must therefore be set before
  // this section is built.
  DevicesSheets* sheets = sheets_;
  connect(add, &QPushButton::clicked, sheets, [sheets] { sheets->askAddPhotosLibrary(); });
  QWidget* w = buttonRow(t,
                         {add},
                         "Linux has no system photo library to bring in — use “Watch Folder…” for the folder your "
                         "photo manager keeps its pictures in.",
                         "photosLibraryCaption");
  w->setObjectName("addPhotosLibraryRow");
  return w;
}

}  // namespace qf::app
