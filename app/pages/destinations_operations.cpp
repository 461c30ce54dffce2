/*
 * Connects the page's operations to the model. The callables capture a bare pointer to it and none
 * of the context or the parent, so the model has to outlive every copy of the returned struct.
 */
#include "app/pages/destinations_widgets.h"

namespace qf::app {

DestinationOperations modelOperations(PageContext ctx, QWidget*) {
  Model* m = &ctx.model;
  DestinationOperations ops;
  ops.addBackupDrive = [m] { m->addBackupDrive(); };
  ops.removeMirror = [m](const QString& id) { m->removeMirror(id); };
  ops.setKeepLibrary = [m](bool on) { m->setKeepLibrary(on); };
  ops.moveLibrary = [m] { m->moveLibrary(); };
  ops.confirmReleaseLeftBehind = [m] { m->confirmReleaseLeftBehind(); };
  ops.setupGooglePhotos = [m](const QString& id, const QString& secret) { m->setupGooglePhotos(id, secret); };
  ops.cancelGoogleSignIn = [m] { m->cancelGoogleSignIn(); };
  ops.manageAlbums = [m] { m->setLastResult(QString("not available yet"), true); };
  return ops;
}

}  // namespace qf::app
