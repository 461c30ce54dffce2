/*
 * Builds the Google Photos box in one of four states, tried in a fixed order: direct sync active,
 * authorized but disabled, folder backup, not connected. cloudBox works out the first two from the
 * status and hands them to stateTexts, so that texts and buttons agree on the state. Engine
 * commands go to the model, while confirmations and the album sheet go through the page. Nothing
 * is updated in place except the albums line, which is cut anew whenever its width changes.
 */
#include <QEvent>
#include <QLocale>
#include <QUrl>

#include "app/core/formatters.h"
#include "app/pages/destinations/destinations_boxes.h"
#include "app/pages/destinations/destinations_page.h"
#include "app/pages/destinations/destinations_rules.h"
#include "app/pages/page_widgets.h"
#include "app/pages/symbols.h"

namespace qf::app {

using namespace destinations;

namespace {

constexpr const char* kGooglePhotosSite = "https://photos.google.com";

// The text column for the box's state, and its buttons.
void stateTexts(PageContext ctx, QVBoxLayout* column, bool active, bool authorized) {
  // `active` may be true only when the status and its cloud part exist, as that branch reads both
  // without a check. The caller gets it from cloudActive.
  Theme t = ctx.themes.theme();
  Model* m = &ctx.model;
  const auto& status = m->status();
  auto caption = [&](const QString& text, const QColor& colour, const QString& name) {
    column->addWidget(textLabel(text, captionFont(), colour, true, name));
  };
  if (active) {
    const CloudStatus& cloud = *status->cloud;
    caption("direct sync active — every upload confirmed as a persistent media item", secondary(t), "cloudState");
    // Missing counts read as 0, whereas a missing last sync leaves its part out.
    QString counts = QLocale().toString(cloud.confirmed.value_or(0)) + " confirmed · " +
                     QLocale().toString(cloud.queued.value_or(0)) + " queued";
    if (cloud.last_sync) counts += " · last sync " + isoRelative(*cloud.last_sync);
    caption(counts, secondary(t), "cloudCounts");
  } else if (authorized) {
    caption("disabled — your authorization is saved, no sign-in needed to turn it back on (Disconnect deletes it)",
            secondary(t), "cloudState");
  } else if (m->gphotosDone()) {
    caption("folder backup (Google's client watches the archive) — uploads are not confirmable. Add Destination → "
            "Google Photos for confirmed uploads.",
            secondary(t), "cloudState");
  } else {
    caption("not connected — photos are not reaching Google Photos yet", plain::orange(), "cloudState");
    caption("use Add Destination → Google Photos… (recommended), or Google's own folder backup:", secondary(t),
            "cloudHint");
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // Serves only to put the host on the button, "photos.google.com". The press goes through the
    // model, so changing this constant alters the label and not the site that opens.
    const QUrl site(kGooglePhotosSite);
    row->addWidget(
        actionButton("Open " + site.host() + "…", "openGooglePhotosButton", [m] { m->openGooglePhotos(); }, true));
    row->addWidget(actionButton("I use folder backup", "folderBackupButton", [m] { m->setGphotosDone(true); }, true));
    row->addStretch();
    column->addSpacing(2);
    column->addLayout(row);
  }
}

QWidget* albumsRow(PageContext ctx, DestinationsPage* page) {
  Theme t = ctx.themes.theme();
  Model* m = &ctx.model;
  const QStringList albums = m->albumRegistry();
  auto* row = new QWidget;
  row->setObjectName("albumsRow");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  h->addWidget(leadingSymbol(sym("rectangle.stack"), secondary(t)));
  const QString text = albums.isEmpty() ? "No albums — sources upload to the library only"
                                        : "Albums: " + albums.join(", ");
  auto* line = textLabel(text, captionFont(), secondary(t), false, "albumsLine");
  // One line, cut at its end with "…" when it does not fit.
  line->setMinimumWidth(1);
  // Ignored keeps the width of the text out of the layout, so a long list can't widen the page.
  // The label takes whatever the row has left over.
  line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The full list stays readable here when the line is cut.
  line->setToolTip(text);
  // Keeps the full text, since the label holds only the cut one. Each resize starts again from the
  // full text, so names come back when the page gets wider.
  struct Eliding : QObject {
    QLabel* label;
    QString full;
    Eliding(QLabel* l, QString f) : QObject(l), label(l), full(std::move(f)) { l->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Resize) {
        label->setText(label->fontMetrics().elidedText(full, Qt::ElideRight, label->width()));
      }
      // The event is only watched, and the label still handles it itself.
      return false;
    }
  };
  // The label is its parent and deletes it, so no pointer is kept.
  new Eliding(line, text);
  h->addWidget(line, 1);
  // The operations are fetched from the page at the press, not copied when the row is built.
  auto* manage = actionButton("Manage Albums…", "manageAlbumsButton", [page] { page->operations().manageAlbums(); },
                              true);
  manage->setEnabled(!m->busy());
  h->addWidget(manage);
  return row;
}

}  // namespace

QWidget* cloudBox(PageContext ctx, DestinationsPage* page) {
  Theme t = ctx.themes.theme();
  Model* m = &ctx.model;
  const auto& statusDoc = m->status();
  // Null until there is a status; the box then counts as neither active nor authorized.
  const Status* status = statusDoc ? &*statusDoc : nullptr;
  const bool active = cloudActive(status);
  const bool authorized = status && status->cloud && status->cloud->authorized.value_or(false);
  SectionBox* box = destinationBox(ctx, "cloudBox", 8);

  auto* main = new QHBoxLayout;
  main->setSpacing(10);
  main->addWidget(leadingSymbol(active ? sym("icloud.fill") : sym("icloud.slash"),
                                active ? plain::green() : secondary(t), "cloudSymbol"),
                  0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  column->addWidget(textLabel("Google Photos", bodyFont(), t.onCanvas));
  stateTexts(ctx, column, active, authorized);
  main->addLayout(column, 1);
  // Folder backup and not connected get no buttons here; those of the latter stand under its text.
  if (active) {
    main->addWidget(
        actionButton("Sync Now", "cloudSyncButton", [m] { m->runAction(ModelAction::cloud, {"cloud", "sync"}); }), 0,
        Qt::AlignTop);
    auto* menu = new QMenu;
    menuItem(menu, "Upload Entire History…", "uploadHistoryItem", [page] { page->confirmHistoryUpload(); });
    menuItem(menu, "Disable Google Photos Sync", "disableCloudItem",
             [m] { m->runAction(ModelAction::cloud, {"cloud", "disable"}); });
    menuItem(menu, "Disconnect Google Photos…", "disconnectCloudItem", [page] { page->confirmDisconnect(); });
    QToolButton* more = ellipsisMenu(t, "cloudMenu", menu, "More for Google Photos");
    more->setEnabled(!m->busy());
    main->addWidget(more, 0, Qt::AlignTop);
  } else if (authorized) {
    main->addWidget(
        actionButton("Enable", "enableCloudButton", [m] { m->runAction(ModelAction::cloud, {"cloud", "enable"}); }), 0,
        Qt::AlignTop);
    auto* disconnect = actionButton("Disconnect…", "disconnectCloudButton", [page] { page->confirmDisconnect(); });
    // Disconnecting waits while another action runs, like the menu of the active state.
    disconnect->setEnabled(!m->busy());
    main->addWidget(disconnect, 0, Qt::AlignTop);
  }
  box->body()->addLayout(main);
  if (active) box->body()->addWidget(albumsRow(ctx, page));
  // Calibration is part of the cloud work, so its progress shows here too, whatever the state of
  // the box.
  if (auto p = boxProgress(m->progress(), {"cloud", "calibrate"})) box->body()->addWidget(progressLine(ctx, *p, true));
  return box;
}

}  // namespace qf::app
