/*
 * Builds one box for each backup drive in the status, in the order of the status. driveBox sets
 * the drive's entry against what the model sees of its mount now, and symbol, notes and buttons
 * follow from the two together. Presses reach either the model's sync action or the operations
 * passed in by the page.
 */
#include "app/core/formatters.h"
#include "app/pages/destinations/destinations_boxes.h"
#include "app/pages/destinations/destinations_rules.h"
#include "app/pages/page_widgets.h"
#include "app/pages/symbols.h"

namespace qf::app {

using namespace destinations;

namespace {

QWidget* driveBox(PageContext ctx, const DestinationOperations& ops, const MirrorStatus& drive) {
  Theme t = ctx.themes.theme();
  Model* m = &ctx.model;
  // A drive without an id gives an empty string here, for the box name and the callbacks; the
  // title shows "backup" instead.
  const QString id = drive.id.value_or(QString());
  SectionBox* box = destinationBox(ctx, "driveBox:" + id, 8);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  const DriveSight sight = m->driveSight(drive);
  // The status may be older than the mounts, so a drive it calls connected counts as away once its
  // folder is unmounted.
  const bool connectedNow = drive.connected && !sight.unmounted;
  const bool full = connectedNow && drive.full;
  // Orange for a drive that is away or full comes before grey for one that is only last known;
  // green needs a current answer.
  row->addWidget(leadingSymbol(sym("externaldrive.fill"),
                               !connectedNow || full  ? plain::orange()
                               : sight.lastKnownSince ? secondary(t)
                                                       : plain::green(),
                               "driveSymbol"));
  auto* column = new QVBoxLayout;
  column->setSpacing(1);
  column->addWidget(textLabel(drive.id.value_or("backup"), bodyFont(), t.onCanvas, false, "driveTitle"));
  column->addWidget(textLabel(mirrorCaption(drive, m->now(), sight), captionFont(), secondary(t), true, "driveCaption"));
  const DriveAway away = driveAway(drive);
  // Goes by the status alone: a drive found unmounted since then has no reason from the engine,
  // and its caption says what happened.
  if (!drive.connected && !away.note.isEmpty()) {
    column->addWidget(textLabel(away.note, captionFont(), plain::orange(), true, "driveAwayNote"));
  }
  if (full) {
    // A sync copies nothing to a full drive: the remedy is room.
    column->addWidget(textLabel("No room for the files waiting — free space on this drive or use another drive.",
                                captionFont(), plain::orange(), true, "driveFullNote"));
  }
  if (drive.same_device_as_archive.value_or(false)) {
    column->addWidget(textLabel("⚠ same physical device as the archive — not real redundancy", captionFont(),
                                plain::orange(), true, "sameDeviceNote"));
  }
  // An absent value is not equal to false, so a drive that doesn't say counts as required.
  if (drive.required == false) {
    column->addWidget(textLabel("convenience — copies kept when connected; doesn't gate “safe to format”",
                                captionFont(), secondary(t), true, "convenienceNote"));
  }
  row->addLayout(column, 1);
  if (connectedNow && !full) {
    auto* sync = actionButton("Sync Now", "driveSyncButton", [m] { m->runAction(ModelAction::sync, {"sync"}); });
    sync->setEnabled(!m->busy());
    row->addWidget(sync);
  } else if (away.offersTakeBack) {
    // Copied, because the press comes long after `ops`, a reference, may have gone.
    auto takeBackDrive = ops.takeBackDrive;
    auto* takeBack = actionButton("Take Back Drive…", "takeBackDriveButton",
                                  [takeBackDrive, id] { takeBackDrive(id); });
    takeBack->setEnabled(!m->busy());
    row->addWidget(takeBack);
  }
  auto* remove = new QToolButton;
  remove->setObjectName("removeDriveButton");
  remove->setAutoRaise(true);
  remove->setIcon(QIcon(symbolPixmap(sym("xmark.circle.fill"), secondary(t), 16)));
  remove->setToolTip("Stop mirroring to this drive (files on it are kept)");
  remove->setAccessibleName("Stop backing up to “" + drive.id.value_or("backup") + "”");
  remove->setEnabled(!m->busy());
  auto removeMirror = ops.removeMirror;
  QObject::connect(remove, &QToolButton::clicked, remove, [removeMirror, id] { removeMirror(id); });
  row->addWidget(remove);
  box->body()->addLayout(row);
  // The id picks out the sync that has this drive as its source, so the other drives' boxes stay
  // without a progress line.
  if (auto p = boxProgress(m->progress(), {"sync"}, drive.id)) box->body()->addWidget(progressLine(ctx, *p, true));
  return box;
}

}  // namespace

QWidget* mirrorBoxes(PageContext ctx, const DestinationOperations& ops) {
  QList<QWidget*> boxes;
  const auto& status = ctx.model.status();
  // Without a status or its protection part the list is empty, but the widget is still returned.
  if (status && status->protection) {
    for (const MirrorStatus& drive : status->protection->mirrors) boxes << driveBox(ctx, ops, drive);
  }
  return boxList("mirrorBoxes", boxes);
}

}  // namespace qf::app
