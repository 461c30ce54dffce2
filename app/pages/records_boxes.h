// How the backup of the engine's own records stands: the permanent row of the
// Settings page and the two warning boxes of the Overview page, with their
// texts as pure functions of the status document.
#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>

#include "app/core/status_destinations.h"
#include "app/pages/page_kit.h"

namespace qf::app {

// English list joining: "A", "A and B", "A, B, and C".
QString joinList(const QStringList& items);

namespace records {

// "Backed up to …" (or why not), with the count imported since.
QString summary(const RecordsBackupStatus* backup, double now);
// The overall problem first, then each copy's error, in status order.
QStringList problems(const RecordsBackupStatus* backup);
// Whether the Overview shows the backup box: a problem, or a drive copy kept
// because the records shrank.
bool backupBoxShows(const RecordsBackupStatus* backup);
// The first drive copy that was kept because the records shrank.
const RecordsBackupCopy* dropped(const RecordsBackupStatus& backup);
QString backupHeadline(const RecordsBackupStatus& backup);
QString backupDetail(const RecordsBackupStatus& backup);
// Where a copy of the records is; `damaged`: the records are there but
// damaged (the engine says so first), rather than gone.
QString missingDetail(const RecordsMissing& missing, double now, bool damaged = false);

}  // namespace records

// Object names: "backUpNowButton", "restoreRecordsButton", "acceptRecordsButton",
// "recordsSummary", "recordsProblem".
QWidget* recordsRow(PageContext ctx, QWidget* dialogParent);
QWidget* recordsBackupBox(PageContext ctx, const RecordsBackupStatus& backup, QWidget* dialogParent);
// The records gone, or (`damaged`) damaged, with Restore Records….
QWidget* recordsMissingBox(PageContext ctx, const RecordsMissing& missing, bool damaged, QWidget* dialogParent);

}  // namespace qf::app
