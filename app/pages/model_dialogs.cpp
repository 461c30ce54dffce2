#include "app/pages/model_dialogs.h"

namespace qf::app {

// The model asks through its prompter, over the application's active window.

void restoreRecords(PageContext ctx, QWidget*) { ctx.model.restoreRecords(); }

void acceptRecords(PageContext ctx, QWidget*) { ctx.model.acceptRecords(); }

void addBackupDrive(PageContext ctx, QWidget*) { ctx.model.addBackupDrive(); }

}  // namespace qf::app
