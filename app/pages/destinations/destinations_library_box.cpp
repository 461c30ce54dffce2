/*
 * Builds the box for the local library and the switch that turns the library on or off. Both
 * functions read the model once, while building, and return finished widgets; a later change shows
 * when the page builds them anew. The box has two modes, keeping a library or passing photos
 * through, and the mode decides the symbol, the caption and which notes may appear. Buttons either
 * run an engine action on the model directly or call one of the operations passed in.
 */
#include <QCheckBox>

#include "app/core/formatters.h"
#include "app/pages/destinations/destinations_boxes.h"
#include "app/pages/destinations/destinations_rules.h"
#include "app/pages/page_widgets.h"
#include "app/pages/symbols.h"

namespace qf::app {

using namespace destinations;

namespace {

// A caption and, at its end, one small button.
QHBoxLayout* noteRow(QLabel* note, QPushButton* action) {
  // The note gets the stretch, so it takes the spare width and wraps there while the button keeps
  // its own size.
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  row->addWidget(note, 1);
  row->addWidget(action);
  return row;
}

}  // namespace

// Builds the switch with its caption. The state read here is also the one the click handler
// restores, so the switch moves when the widget is built again and not on the click itself.
QWidget* libraryToggle(PageContext ctx, const DestinationOperations& ops) {
  Model* m = &ctx.model;
  const bool keeps = m->keepsLibrary();
  const bool canTurnOff = m->canTurnOffLibrary();
  auto* w = new QWidget;
  w->setObjectName("libraryToggle");
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  auto* toggle = new QCheckBox("Keep a local library on this computer");
  toggle->setObjectName("keepLibraryToggle");
  toggle->setChecked(keeps);
  // Locked while an action runs, and also when the library is on but may not be turned off. With
  // keeps true and canTurnOff false it is disabled; with keeps false it stays available whatever
  // canTurnOff says.
  toggle->setEnabled(!m->busy() && !(keeps && !canTurnOff));
  // Copied so that the handler does not depend on the caller's ops object living as long as the
  // checkbox.
  auto setKeep = ops.setKeepLibrary;
  // Listens to clicked and not toggled, because clicked comes from the user and not from
  // setChecked(). Restoring the old state inside the handler therefore cannot set it off again.
  QObject::connect(toggle, &QCheckBox::clicked, toggle, [toggle, setKeep, keeps](bool on) {
    // The switch shows the mode of the status document; the operation asks
    // first and the next refresh moves it.
    toggle->setChecked(keeps);
    setKeep(on);
  });
  v->addWidget(toggle);
  v->addWidget(textLabel(libraryToggleCaption(keeps, canTurnOff), captionFont(), secondary(ctx.themes.theme()), true,
                         "libraryToggleCaption"));
  return w;
}

QWidget* libraryBox(PageContext ctx, const DestinationOperations& ops) {
  Theme t = ctx.themes.theme();
  Model* m = &ctx.model;
  const auto& statusDoc = m->status();
  // Null while the model holds no status; the path line is then empty and the audit and
  // pending-move parts are left out.
  const Status* status = statusDoc ? &*statusDoc : nullptr;
  const bool passThrough = !m->keepsLibrary();
  const bool idle = !m->busy();
  SectionBox* box = destinationBox(ctx, "libraryBox", 8);

  auto* main = new QHBoxLayout;
  main->setSpacing(10);
  main->addWidget(leadingSymbol(passThrough ? sym("tray.and.arrow.up.fill") : sym("internaldrive.fill"),
                                plain::green()));
  auto* column = new QVBoxLayout;
  column->setSpacing(1);
  column->addWidget(textLabel(libraryTitle(!passThrough, m->stagingActive()), bodyFont(), t.onCanvas, false, "libraryTitle"));
  auto* path = new ElidedLabel(status ? status->archive : QString());
  path->setObjectName("libraryPath");
  path->setFont(captionFont());
  setTextColour(path, secondary(t));
  column->addWidget(path);
  if (passThrough) {
    column->addWidget(textLabel(stagingCaption(status->staging), captionFont(), t.onCanvas, true, "libraryCaption"));
  } else if (status && status->archive_health && status->archive_health->last_full_audit_at) {
    column->addWidget(textLabel("last full verification " + isoRelative(*status->archive_health->last_full_audit_at),
                                captionFont(), t.onCanvas, true, "libraryCaption"));
  }
  main->addLayout(column, 1);
  const std::optional<ModelAction> busy = m->busy();
  // The busy value is an optional, and an empty one equals no action, so an idle model falls
  // through to "Move…". The check that precedes a move has its own text.
  const QString moveText = busy == ModelAction::moveLibrary        ? "Moving…"
                           : busy == ModelAction::moveLibraryCheck ? "Checking…"
                                                                   : "Move…";
  auto* move = actionButton(moveText, "moveLibraryButton", ops.moveLibrary);
  move->setToolTip("Move your library to another folder or drive");
  move->setEnabled(idle);
  main->addWidget(move);
  // Runs a full audit through the model. The handler captures the model pointer and nothing from
  // this function's locals, which are gone by the time of a click.
  auto* verify = actionButton(busy == ModelAction::audit ? "Verifying…" : "Verify All", "verifyAllButton",
                              [m] { m->runAction(ModelAction::audit, {"audit", "--full"}); });
  verify->setToolTip("Re-read every copy Quietframe keeps and check its content hash");
  verify->setEnabled(idle);
  main->addWidget(verify);
  box->body()->addLayout(main);

  // A move that was started but not completed leaves its target in the status. The button runs the
  // move again to that folder, captured by value, so the user need not pick it a second time.
  if (status && status->library_move_pending) {
    const QString to = normalisedFolder(*status->library_move_pending);
    auto* finish = actionButton("Finish Moving", "finishMovingButton",
                                [m, to] { m->runAction(ModelAction::moveLibrary, {"move-library", "--to", to}); },
                                true);
    finish->setEnabled(idle);
    box->body()->addLayout(noteRow(textLabel("Moving your library to " + *status->library_move_pending +
                                                 " didn't finish.",
                                             captionFont(), plain::orange(), true, "movePendingNote"),
                                   finish));
  }

  box->body()->addWidget(libraryToggle(ctx, ops));

  // Offered just when a local library is kept, since copying back needs one to copy into, and from
  // a single affected photo upwards.
  if (!passThrough && m->photosOnlyOnBackups() >= 1) {
    auto* copyBack = actionButton("Copy Back to This Computer", "copyBackButton",
                                  [m] { m->runAction(ModelAction::restoreArchive, {"restore-archive"}); }, true);
    copyBack->setEnabled(idle);
    box->body()->addLayout(noteRow(
        textLabel(onlyOnBackupsText(m->photosOnlyOnBackups()), captionFont(), plain::orange(), true,
                  "onlyOnBackupsNote"),
        copyBack));
  }
  // A missing count is read as 0, so the note needs a reported count of at least 1. The button's
  // text changes to "Counting…" while the preview of the removal runs.
  if (passThrough && status->staging && status->staging->left_behind.value_or(0) >= 1) {
    auto* release =
        actionButton(busy == ModelAction::stagingReleasePreview ? "Counting…" : "Remove from This Computer…",
                     "removeLeftBehindButton", ops.confirmReleaseLeftBehind, true);
    release->setEnabled(idle);
    box->body()->addLayout(noteRow(textLabel(leftBehindText(*status->staging->left_behind), captionFont(),
                                             secondary(t), true, "leftBehindNote"),
                                   release));
  }
  if (passThrough && status->staging && status->staging->blocked) {
    box->body()->addWidget(textLabel("⚠ Keeping everything here for now: " + *status->staging->blocked + ".",
                                     captionFont(), plain::orange(), true, "blockedNote"));
  }
  if (auto p = boxProgress(m->progress(), {"audit", "rebuild", "card", "camera", "folder", "photos"})) {
    box->body()->addWidget(progressLine(ctx, *p, true));
  }
  return box;
}

}  // namespace qf::app
