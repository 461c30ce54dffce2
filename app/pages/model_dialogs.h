// Model operations that ask the user first: the two records repairs and
// adding a backup drive. Main thread; the records listing run blocks it
// briefly, as the engine answers from the drives' records folders.
#pragma once

#include <QWidget>

#include "app/pages/page_kit.h"

namespace qf::app {

// Lists the records copies ("records list") and asks which to restore, or for
// a drive to look on; the restore runs as the action "restore-records". A
// failed listing sets the result line "couldn't look for copies of the
// records".
void restoreRecords(PageContext ctx, QWidget* parent);

// Asks whether the shrunken records are right; "Keep as They Are" runs the
// action "accept-records", "Restore Records…" goes on to restoreRecords.
void acceptRecords(PageContext ctx, QWidget* parent);

// A folder panel, then "Require this drive for “Safe to format”?"; unless
// cancelled, adds the folder to the engine's backup drives and runs "sync".
void addBackupDrive(PageContext ctx, QWidget* parent);

}  // namespace qf::app
