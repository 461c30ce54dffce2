/*
 * Builds the list of offsite remotes, with one box for each remote in the model's status. A box is
 * a snapshot: its texts, its symbol colour and the enabled state of its buttons are read once,
 * while it is built. Clicks go back through the model's runAction as engine arguments that name
 * the remote by its id. Uploading the whole library and removing a remote first pass through a
 * confirmation opened on the host widget.
 */
#include "app/core/formatters.h"
#include "app/pages/destinations/destinations_boxes.h"
#include "app/pages/destinations/destinations_rules.h"
#include "app/pages/symbols.h"

namespace qf::app {

using namespace destinations;

namespace {

// The confirmations keep the remote as it was when its menu item was chosen.
void confirmRemoval(Model* m, QWidget* host, const RemoteStatus& remote) {
  // The button's callback captures this copy, because `remote` is a reference that need not
  // outlive this call.
  const QString id = remote.id;
  openConfirmation(host, "confirmRemoveRemote", "Stop backing up to “" + id + "”?",
                   "What's already in the bucket stays there. Quietframe forgets this destination and removes its "
                   "key from this computer.",
                   {{"Stop Backing Up", QMessageBox::DestructiveRole,
                     [m, id] { m->runAction(ModelAction::remote, {"remote", "remove", "--remote", id}); }},
                    {"Cancel", QMessageBox::RejectRole, {}}});
}

// Differs from Sync Now by the `--all` argument. A missing backlog is worded as 0 photos.
void confirmUploadAll(Model* m, QWidget* host, const RemoteStatus& remote) {
  const QString id = remote.id;
  openConfirmation(host, "confirmUploadAll", "Upload your whole library to “" + id + "”?",
                   counted(remote.backlog.value_or(0), "photo", "photos") +
                       " imported before this destination was added go up, each verified. Storage and transfer may "
                       "cost money with your provider.",
                   {{"Upload Everything", QMessageBox::AcceptRole,
                     [m, id] { m->runAction(ModelAction::sync, {"remote", "sync", "--remote", id, "--all"}); }},
                    {"Cancel", QMessageBox::RejectRole, {}}});
}

QWidget* remoteBox(PageContext ctx, QWidget* host, const RemoteStatus& remote) {
  Theme t = ctx.themes.theme();
  Model* m = &ctx.model;
  // Unknown authorization counts as none: the symbol turns orange, Sync Now is left out and
  // remoteDetail asks for the remote to be added again.
  const bool authorized = remote.authorized.value_or(false);
  SectionBox* box = destinationBox(ctx, "remoteBox:" + remote.id, 8);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  row->addWidget(leadingSymbol(sym("icloud.and.arrow.up.fill"), authorized ? plain::green() : plain::orange(),
                               "remoteSymbol"));
  auto* column = new QVBoxLayout;
  column->setSpacing(1);
  column->addWidget(textLabel(remote.id, bodyFont(), t.onCanvas, false, "remoteTitle"));
  column->addWidget(textLabel(remoteDetail(remote, nowSeconds()), captionFont(), secondary(t), true, "remoteDetail"));
  if (remote.required == false) {
    column->addWidget(textLabel("convenience — copies kept when reachable; doesn't gate “safe to format”",
                                captionFont(), secondary(t), true, "convenienceNote"));
  }
  row->addLayout(column, 1);
  const QString id = remote.id;
  if (authorized) {
    auto* sync = actionButton("Sync Now", "remoteSyncButton",
                              [m, id] { m->runAction(ModelAction::sync, {"remote", "sync", "--remote", id}); });
    sync->setEnabled(!m->busy());
    row->addWidget(sync);
  }
  auto* menu = new QMenu;
  menuItem(menu, "Test Connection", "testRemoteItem",
           [m, id] { m->runAction(ModelAction::remote, {"remote", "test", "--remote", id}); });
  // The backlog is taken to include the pending photos, so the item appears only when older ones
  // are left over: pending 3 with backlog 10 shows it, 10 with 10 does not, nor do two missing
  // values (0 < 0).
  if (remote.pending.value_or(0) < remote.backlog.value_or(0)) {
    // Captured by value, since the reference points into the model's status list, which a refresh
    // may replace while the menu exists.
    menuItem(menu, "Upload Entire Library…", "uploadAllItem", [m, host, remote] { confirmUploadAll(m, host, remote); });
  }
  menu->addSeparator();
  menuItem(menu, "Stop Backing Up…", "removeRemoteItem", [m, host, remote] { confirmRemoval(m, host, remote); });
  QToolButton* more = ellipsisMenu(t, "remoteMenu", menu, "More for “" + remote.id + "”");
  more->setEnabled(!m->busy());
  row->addWidget(more);
  box->body()->addLayout(row);
  return box;
}

}  // namespace

QWidget* remoteBoxes(PageContext ctx, QWidget* host) {
  QList<QWidget*> boxes;
  const auto& status = ctx.model.status();
  // Without a status, or without remotes in it, boxList still gets called, with an empty list.
  if (status && status->remotes) {
    for (const RemoteStatus& remote : *status->remotes) boxes << remoteBox(ctx, host, remote);
  }
  return boxList("remoteBoxes", boxes);
}

}  // namespace qf::app
