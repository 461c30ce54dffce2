#include "app/pages/destinations_widgets.h"
#include "app/pages/model_dialogs.h"

namespace qf::app {

DestinationOperations modelOperations(PageContext ctx, QWidget* parent) {
  Model* m = &ctx.model;
  auto later = [m] { m->setLastResult(QString("not available yet"), true); };
  DestinationOperations ops;
  ops.addBackupDrive = [ctx, parent] { addBackupDrive(ctx, parent); };
  ops.removeMirror = [later](const QString&) { later(); };
  ops.setKeepLibrary = [later](bool) { later(); };
  ops.moveLibrary = later;
  ops.confirmReleaseLeftBehind = later;
  ops.setupGooglePhotos = [later](const QString&, const QString&) { later(); };
  ops.cancelGoogleSignIn = later;
  ops.manageAlbums = later;
  return ops;
}

}  // namespace qf::app
