/*
 * Turns the engine's report on the backup of its records into sentences, and those sentences into
 * widgets with buttons. The functions in `records` read only their arguments and the default
 * locale; the widget builders call them, take the theme and the running action from the page
 * context, and pass clicks on to the model. Each builder takes a snapshot, so a later change of
 * status, theme or running action shows only in a newly built widget. When a status holds both a
 * problem and a dropped drive copy, the problem decides the headline, the detail and the buttons
 * alike.
 */
#include "app/pages/records_boxes.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include "app/core/formatters.h"
#include "app/pages/section_box.h"
#include "app/pages/symbols.h"

namespace qf::app {

QString joinList(const QStringList& items) {
  // value(0) gives an empty string for an empty list, where items[0] would be out of range.
  if (items.size() <= 1) return items.value(0);
  if (items.size() == 2) return items[0] + " and " + items[1];
  // For A, B, C the first two join to "A, B", then ", and C" follows.
  return items.mid(0, items.size() - 1).join(", ") + ", and " + items.last();
}

namespace records {

// A null status and one without copies read the same. Copies listed but not yet saved get a
// sentence of their own, since a destination exists and only the sync is outstanding.
QString summary(const RecordsBackupStatus* backup, double now) {
  if (!backup || backup->copies.isEmpty()) {
    return "Not backed up: add a backup drive or offsite backup, and the records are copied to it.";
  }
  QStringList entries;
  for (const auto& copy : backup->copies) {
    // Copies without a save time are left out of the sentence; an error on them is told by
    // problems() instead.
    if (copy.saved_at) entries << copy.dest + " (" + isoRelative(*copy.saved_at, now) + ")";
  }
  if (entries.isEmpty()) return "Not backed up yet: the records are copied to your backups when they next sync.";
  QString text = "Backed up to " + joinList(entries) + ".";
  // A missing count and a count of zero both add nothing. A count of 1 needs both "photo" and
  // "is"; 3 gives "The 3 photos imported since are added at the next sync."
  if (backup->since && *backup->since > 0) {
    qint64 n = *backup->since;
    text += " The " + QLocale().toString(n) + (n == 1 ? " photo" : " photos") + " imported since " +
            (n == 1 ? "is" : "are") + " added at the next sync.";
  }
  return text;
}

QStringList problems(const RecordsBackupStatus* backup) {
  QStringList lines;
  if (!backup) return lines;
  if (backup->problem) lines << "Couldn't back up the records: " + *backup->problem + ".";
  for (const auto& copy : backup->copies) {
    if (copy.error) lines << copy.dest + ": " + *copy.error + ".";
  }
  return lines;
}

// The result points into backup.copies, so it is valid only as long as that status is neither
// changed nor destroyed. The test is for the presence of dropped_from, not its size, and copies of
// another kind than "drive" are passed over.
const RecordsBackupCopy* dropped(const RecordsBackupStatus& backup) {
  for (const auto& copy : backup.copies) {
    if (copy.dropped_from && copy.kind == "drive") return &copy;
  }
  return nullptr;
}

bool backupBoxShows(const RecordsBackupStatus* backup) {
  return backup && (backup->problem || dropped(*backup));
}

// The problem comes first even when a drive copy was dropped too. backupDetail() and the buttons
// of recordsBackupBox() follow the same order, so change the three together.
QString backupHeadline(const RecordsBackupStatus& backup) {
  if (!dropped(backup) || backup.problem) return "Quietframe couldn't back up its records";
  return "Quietframe's records list far fewer photos than before";
}

QString backupDetail(const RecordsBackupStatus& backup) {
  if (backup.problem) {
    return "The copies on your backups were left as they were (" + *backup.problem +
           "). If this keeps happening, restore the newest copy.";
  }
  // Without a dropped copy the text would carry an empty name and 0; backupBoxShows() keeps such a
  // status from asking for the box.
  const RecordsBackupCopy* copy = dropped(backup);
  QString dest = copy ? copy->dest : QString();
  qint64 count = copy ? copy->dropped_from.value_or(0) : 0;
  // Both values go into one arg() call, so a "%2" within a drive's name is not taken for the place
  // of the count.
  return QString("The copy kept on “%1” from before listed %2 photos. If you didn't remove photos from "
                 "Quietframe, restore it.")
      .arg(dest, QLocale().toString(count));
}

// `damaged` changes the wording only when no copy is known. With a best copy, the text names its
// drive, age and size instead.
QString missingDetail(const RecordsMissing& missing, double now, bool damaged) {
  if (!missing.best) {
    return QString("Your library has photos, but the records of them (where every copy is) are ") +
           (damaged ? "damaged" : "gone") + ". Each backup drive keeps a copy: connect yours, then restore it.";
  }
  const RecordsCopy& best = *missing.best;
  return "“" + best.drive + "” has a copy of them, saved " + isoRelative(best.saved_at, now) + ", listing " +
         QLocale().toString(best.files) + (best.files == 1 ? " photo" : " photos") +
         ". Restore it before importing anything.";
}

}  // namespace records

namespace {

// The label tells of the two actions this button starts, looking for copies and restoring; any
// other running action leaves the usual label but still disables the button. dialogParent is the
// context of the connection, so it must not be null, and the click does nothing once it is
// destroyed.
QPushButton* restoreButton(PageContext ctx, QWidget* dialogParent) {
  const auto& busy = ctx.model.busy();
  const QString text = busy == ModelAction::restoreRecords ? "Restoring…"
                       : busy == ModelAction::recordsList  ? "Looking for Copies…"
                                                           : "Restore Records…";
  auto* b = button(text, "restoreRecordsButton");
  b->setEnabled(!busy);
  QObject::connect(b, &QPushButton::clicked, dialogParent, [model = &ctx.model] { model->restoreRecords(); });
  return b;
}

// Adding `buttons` to the row hands that layout over to the box. The box itself is returned
// without a parent, so the caller must place or delete it.
QWidget* warningBox(PageContext ctx, const QString& headline, const QString& detail, QLayout* buttons,
                    const QString& name) {
  Theme t = ctx.themes.theme();
  auto* box = new SectionBox(ctx.themes, {});
  box->setObjectName(name);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(10);
  row->addWidget(symbolLabel(sym("exclamationmark.triangle.fill"), Theme::accent(), 18), 0, Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->setSpacing(4);
  text->addWidget(textLabel(headline, headlineFont(), t.onCanvas, true, "recordsHeadline"));
  text->addWidget(textLabel(detail, calloutFont(), t.faint, true, "recordsDetail"));
  // The stretch of 1 gives the spare width to the text and leaves the buttons at their own size.
  row->addLayout(text, 1);
  row->addLayout(buttons);
  box->body()->addLayout(row);
  return box;
}

}  // namespace

QWidget* recordsRow(PageContext ctx, QWidget* dialogParent) {
  Theme t = ctx.themes.theme();
  const auto& status = ctx.model.status();
  // Points into the model's status, so it serves only while the row is being built; the click
  // handlers capture the model and not this pointer.
  const RecordsBackupStatus* backup = status && status->records_backup ? &*status->records_backup : nullptr;
  auto* row = new QWidget;
  row->setObjectName("recordsRow");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(10);
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  text->addWidget(textLabel("Records", bodyFont(), t.onCanvas));
  text->addWidget(textLabel(records::summary(backup, nowSeconds()), captionFont(), t.onCanvas, true, "recordsSummary"));
  for (const QString& line : records::problems(backup)) {
    text->addWidget(textLabel(line, captionFont(), Theme::accent(), true, "recordsProblem"));
  }
  text->addWidget(textLabel(
      "Quietframe's records of your photos (where every copy is, and when it was last verified) and your settings "
      "are copied to each backup drive and offsite backup, with earlier copies from the last few weeks. If "
      "they're lost or damaged, put a copy back.",
      captionFont(), secondary(t), true));
  h->addLayout(text, 1);
  auto* buttons = new QVBoxLayout;
  buttons->setSpacing(6);
  const auto& busy = ctx.model.busy();
  // Back Up Now needs a listed copy to write to, while Restore Records is offered in either case.
  if (backup && !backup->copies.isEmpty()) {
    auto* backUp = button(busy == ModelAction::backupRecords ? "Backing Up…" : "Back Up Now", "backUpNowButton");
    backUp->setEnabled(!busy);
    Model* model = &ctx.model;
    QObject::connect(backUp, &QPushButton::clicked, model,
                     [model] { model->backUpRecords(); });
    buttons->addWidget(backUp, 0, Qt::AlignRight);
  }
  buttons->addWidget(restoreButton(ctx, dialogParent), 0, Qt::AlignRight);
  buttons->addStretch();
  h->addLayout(buttons);
  return row;
}

QWidget* recordsBackupBox(PageContext ctx, const RecordsBackupStatus& backup, QWidget* dialogParent) {
  auto* buttons = new QVBoxLayout;
  buttons->setSpacing(6);
  buttons->addWidget(restoreButton(ctx, dialogParent), 0, Qt::AlignRight);
  // Accepting the smaller records makes sense only when the drop is what the box tells of, so a
  // problem hides this button.
  if (!backup.problem && records::dropped(backup)) {
    auto* accept = button("They're Right…", "acceptRecordsButton");
    accept->setEnabled(!ctx.model.busy());
    QObject::connect(accept, &QPushButton::clicked, dialogParent,
                     [model = &ctx.model] { model->acceptRecords(); });
    buttons->addWidget(accept, 0, Qt::AlignRight);
  }
  buttons->addStretch();
  return warningBox(ctx, records::backupHeadline(backup), records::backupDetail(backup), buttons,
                    "recordsBackupBox");
}

QWidget* recordsMissingBox(PageContext ctx, const RecordsMissing& missing, bool damaged, QWidget* dialogParent) {
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(restoreButton(ctx, dialogParent), 0, Qt::AlignRight);
  buttons->addStretch();
  return warningBox(ctx,
                    QString("Quietframe's records of your photos are ") + (damaged ? "damaged" : "missing"),
                    records::missingDetail(missing, nowSeconds(), damaged), buttons, "recordsMissingBox");
}

}  // namespace qf::app
