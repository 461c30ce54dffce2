// The boxes of the Destinations page, each built afresh from the model on
// every rebuild of the page. Main thread.
#pragma once

#include "app/pages/destinations/destinations_widgets.h"

namespace qf::app {

class DestinationsPage;

// The library on this computer, or the staging area in pass-through: its
// folder, "Move…", "Verify All", an unfinished move, the library toggle, the
// clean-ups after a change of mode, and audit or import progress.
QWidget* libraryBox(PageContext ctx, const DestinationOperations& ops);

// "Keep a local library on this computer" with its explanation.
QWidget* libraryToggle(PageContext ctx, const DestinationOperations& ops);

// One box per backup drive of the status, with "Sync Now", the cross that
// stops mirroring, and the drive's sync progress.
QWidget* mirrorBoxes(PageContext ctx, const DestinationOperations& ops);

// Google Photos in one of its four states, with the actions that fit it; the
// page's confirmations and album sheet are opened through `page`.
QWidget* cloudBox(PageContext ctx, DestinationsPage* page);

// One box per offsite remote of the status; their confirmations hang on
// `host`.
QWidget* remoteBoxes(PageContext ctx, QWidget* host);

}  // namespace qf::app
