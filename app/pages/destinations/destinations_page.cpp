/*
 * Lays out the Destinations page and turns its buttons into model actions, operations or sheets.
 * The content comes from build(), which reads the model's current status and creates new widgets
 * each time, so a widget pointer from one build must not be kept for the next. Sheets and
 * confirmations are children of the page itself and so survive a rebuild. Each opener first looks
 * for an open one among those children, which keeps repeated requests from stacking dialogs.
 */
#include "app/pages/destinations/destinations_page.h"

#include <QComboBox>

#include "app/pages/destinations/destinations_boxes.h"
#include "app/pages/destinations/destinations_gphotos_sheet.h"
#include "app/pages/destinations/destinations_remote_sheet.h"
#include "app/pages/destinations/destinations_rules.h"
#include "app/pages/page_widgets.h"
#include "app/pages/symbols.h"

namespace qf::app {

using namespace destinations;

// Given operations replace the model's own entirely; the two are not merged. The default set gets
// this page as the parent for the album sheet it may open.
DestinationsPage::DestinationsPage(PageContext context, std::optional<DestinationOperations> operations,
                                   QWidget* parent)
    : RebuildingPage(context, parent), ops_(operations ? std::move(*operations) : modelOperations(context, this)) {
  connect(&ctx_.model, &Model::gphotosDoneChanged, this, &DestinationsPage::scheduleRebuild);
  // Runs last, and not from the base constructor, because ops_ has to be ready and a virtual call
  // made during base construction would not reach this class's build().
  start();
}

// Fixes the order of the boxes from top to bottom. The drive and offsite boxes need a status with
// at least one entry, and the result row needs a last result, while the others are added even with
// no status.
void DestinationsPage::build(QVBoxLayout* layout) {
  layout->setSpacing(18);
  layout->addWidget(headerRow());
  layout->addWidget(policyBox());
  layout->addWidget(libraryBox(ctx_, ops_));
  const Status* status = ctx_.model.status() ? &*ctx_.model.status() : nullptr;
  if (status && status->protection && !status->protection->mirrors.isEmpty()) {
    layout->addWidget(mirrorBoxes(ctx_, ops_));
  }
  if (status && status->remotes && !status->remotes->isEmpty()) layout->addWidget(remoteBoxes(ctx_, this));
  layout->addWidget(cloudBox(ctx_, this));
  layout->addWidget(addMenu(), 0, Qt::AlignLeft);
  if (ctx_.model.lastResult()) layout->addWidget(resultRow());
}

QWidget* DestinationsPage::headerRow() {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(pageHeader(theme(), "Destinations",
                          "Every place your photos are kept safe. Each copy is verified — re-read and checked — "
                          "before it counts."),
               1, Qt::AlignTop);
  auto* sync = actionButton("Sync All", "syncAllButton", [this] { syncAll(); });
  sync->setIcon(QIcon(symbolPixmap(sym("arrow.triangle.2.circlepath"), theme().onCanvas, 16)));
  sync->setToolTip("Bring every connected destination up to date");
  const Status* status = ctx_.model.status() ? &*ctx_.model.status() : nullptr;
  // Being idle is not enough: with no status, or with no destination that can take files, there is
  // nothing for the button to do.
  sync->setEnabled(!ctx_.model.busy() && anythingToSync(status));
  h->addWidget(sync, 0, Qt::AlignTop);
  return row;
}

// Starts up to three actions in a fixed order: import, then the photos library if it is enabled,
// then sync, so that the sync comes after new files are in. The first makes the model busy and the
// rest wait in its queue; with the photos library enabled that queue is photos, sync.
void DestinationsPage::syncAll() {
  Model& m = ctx_.model;
  const auto& status = m.status();
  m.runAction(ModelAction::import, {"run"});
  // A missing status, a missing section or a missing flag each count as not enabled.
  if (status && status->photos_library && status->photos_library->enabled.value_or(false)) {
    m.runAction(ModelAction::photos, {"photos"});
  }
  m.runAction(ModelAction::sync, {"sync"});
}

QWidget* DestinationsPage::policyBox() {
  Theme t = theme();
  Model* m = &ctx_.model;
  SectionBox* box = destinationBox(ctx_, "policyBox", 6);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  row->addWidget(leadingSymbol(sym("checkmark.shield"), plain::blue()));
  auto* column = new QVBoxLayout;
  column->setSpacing(1);
  column->addWidget(textLabel("Protection policy", bodyFont(), t.onCanvas));
  column->addWidget(textLabel(
      "A photo counts as protected once it has this many verified copies on independent destinations.",
      captionFont(), secondary(t), true));
  row->addLayout(column, 1);
  auto* picker = new QComboBox;
  picker->setObjectName("policyPicker");
  picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Each item carries its copy count as data, so the code goes by count and not by position: index
  // 0 holds 1 and index 2 holds 3.
  for (int n = 1; n <= 3; ++n) picker->addItem(n == 1 ? "1 copy" : QString("%1 copies").arg(n), n);
  // Looks up the row by its count. A setting outside 1 to 3 finds no row, which gives -1 and
  // leaves the picker without a selection.
  picker->setCurrentIndex(picker->findData(int(m->requiredCopies())));
  picker->setEnabled(!m->busy());
  // The activated signal comes from a user's choice, so setting the index above does not write the
  // setting back.
  QObject::connect(picker, &QComboBox::activated, picker, [m, picker](int index) {
    m->setRequiredCopies(picker->itemData(index).toInt());
  });
  row->addWidget(picker);
  box->body()->addLayout(row);
  if (QWidget* caption = policyCaptionView()) box->body()->addWidget(caption);
  return box;
}

// Chooses the line under the policy from the required copies, the number of eligible destinations
// and the staging state. It returns null when there is nothing to say, and policyBox() then adds
// no widget.
QWidget* DestinationsPage::policyCaptionView() {
  Theme t = theme();
  Model* m = &ctx_.model;
  const Status* status = m->status() ? &*m->status() : nullptr;
  PolicyCaption caption =
      policyCaption(m->requiredCopies(), m->eligibleDestinationCount(), m->stagingActive(), secondName(status));
  switch (caption.kind) {
    case PolicyCaption::none: return nullptr;
    case PolicyCaption::shortOfTarget:
      return textLabel(caption.text, captionFont(), plain::orange(), true, "policyCaption");
    case PolicyCaption::singleCopy:
      return textLabel(caption.text, captionFont(), secondary(t), true, "policyCaption");
    // Leaves the switch because this kind needs more than a label: the row below pairs the text
    // with a button that raises the policy to 2.
    case PolicyCaption::bonusCopy: break;
  }
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  h->addWidget(textLabel(caption.text, captionFont(), secondary(t), true, "policyCaption"), 1);
  auto* require = actionButton("Require it", "requireItButton", [m] { m->setRequiredCopies(2); }, true);
  require->setEnabled(!m->busy());
  h->addWidget(require);
  return row;
}

QWidget* DestinationsPage::addMenu() {
  Model* m = &ctx_.model;
  const Status* status = m->status() ? &*m->status() : nullptr;
  auto* add = button("Add Destination…", "addDestinationButton");
  add->setIcon(QIcon(symbolPixmap(sym("plus"), theme().onCanvas, 16)));
  add->setAutoDefault(false);
  add->setEnabled(!m->busy());
  auto* menu = new QMenu(add);
  menu->setObjectName("addDestinationMenu");
  menuItem(menu, "Backup Drive or Folder…", "addDriveItem", [this] { ops_.addBackupDrive(); });
  // Reads the status at the time of the click, not when the menu was built. An account that is
  // already authorized just gets uploads enabled; otherwise the setup sheet opens to sign in
  // first.
  QAction* cloud = menuItem(menu, "Google Photos…", "addGooglePhotosItem", [this, m] {
    const auto& s = m->status();
    if (s && s->cloud && s->cloud->authorized.value_or(false)) {
      m->runAction(ModelAction::cloud, {"cloud", "enable"});
    } else {
      showGooglePhotosSetup();
    }
  });
  // Disabled once Google Photos is both enabled and authorized. With just one of the two the item
  // still has work to do: enabling or signing in.
  cloud->setEnabled(!cloudActive(status));
  menuItem(menu, "Offsite Storage (S3, B2, Wasabi, R2…)…", "addRemoteItem", [this] { showRemoteAdd(); });
  add->setMenu(menu);
  return add;
}

QWidget* DestinationsPage::resultRow() {
  Model* m = &ctx_.model;
  auto* row = new QWidget;
  row->setObjectName("resultRow");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  h->addWidget(resultLines(ctx_), 1);
  // The cancel button belongs to the sign-in alone, so other actions, even other cloud ones, show
  // the result lines without it.
  if (m->busy() == ModelAction::cloudSetup) {
    h->addWidget(actionButton("Cancel Sign-in", "cancelSignInButton", [this] { ops_.cancelGoogleSignIn(); }, true));
  }
  return row;
}

void DestinationsPage::showGooglePhotosSetup() {
  if (findChild<GPhotosSetupSheet*>()) return;
  // The callback is copied into the sheet, so a sign-in started there runs whichever operations
  // this page was given.
  auto* sheet = new GPhotosSetupSheet(ctx_, ops_.setupGooglePhotos, GoogleCredentials::ofBuild(), this);
  returnFocusAfter(sheet);
  sheet->open();
}

void DestinationsPage::showRemoteAdd() {
  if (findChild<RemoteAddSheet*>()) return;
  auto* sheet = new RemoteAddSheet(ctx_, this);
  returnFocusAfter(sheet);
  sheet->open();
}

void DestinationsPage::confirmHistoryUpload() {
  // Searched by object name as well as type, since the page's confirmations share one class and a
  // different one being open must not block this.
  if (findChild<QMessageBox*>("confirmHistoryUpload")) return;
  Model* m = &ctx_.model;
  // Nothing runs until the accept button is chosen; Cancel carries an empty handler and just
  // closes the box. The --all argument is what sets this apart from an ordinary cloud sync.
  openConfirmation(this, "confirmHistoryUpload", "Upload your entire history to Google Photos?",
                   "Files already in your library merge invisibly (no duplicates, no extra storage) — this mainly "
                   "costs upload bandwidth, and gives every file a delivery confirmation.",
                   {{"Upload Everything", QMessageBox::AcceptRole,
                     [m] { m->runAction(ModelAction::cloud, {"cloud", "sync", "--all"}); }},
                    {"Cancel", QMessageBox::RejectRole, {}}});
}

void DestinationsPage::confirmDisconnect() {
  if (findChild<QMessageBox*>("confirmDisconnect")) return;
  Model* m = &ctx_.model;
  // Same pattern as the history upload: the engine's disconnect runs from the accept button alone.
  openConfirmation(this, "confirmDisconnect", "Disconnect Google Photos?",
                   "Quietframe stops uploading, revokes its access to your Google account and deletes the "
                   "authorization from this computer. Photos already in Google Photos stay there. To upload again, "
                   "connect again.",
                   {{"Disconnect", QMessageBox::AcceptRole,
                     [m] { m->runAction(ModelAction::cloud, {"cloud", "disconnect"}); }},
                    {"Cancel", QMessageBox::RejectRole, {}}});
}

}  // namespace qf::app
