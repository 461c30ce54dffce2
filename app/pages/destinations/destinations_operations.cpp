/*
 * Binds each operation the Destinations widgets can ask for to a call on the model, so that the
 * page can be given other operations in their place; the model has to outlive the result.
 */
#include "app/pages/destinations/destinations_widgets.h"
#include "app/pages/devices/devices_albums.h"

namespace qf::app {

DestinationOperations modelOperations(PageContext ctx, QWidget* parent) {
  Model* m = &ctx.model;
  DestinationOperations ops;
  ops.addBackupDrive = [m] { m->addBackupDrive(); };
  ops.removeMirror = [m](const QString& id) { m->removeMirror(id); };
  ops.takeBackDrive = [m](const QString& id) { m->takeBackDrive(id); };
  ops.setKeepLibrary = [m](bool on) { m->setKeepLibrary(on); };
  ops.moveLibrary = [m] { m->moveLibrary(); };
  ops.confirmReleaseLeftBehind = [m] { m->confirmReleaseLeftBehind(); };
  ops.setupGooglePhotos = [m](const QString& id, const QString& secret) { m->setupGooglePhotos(id, secret); };
  ops.cancelGoogleSignIn = [m] { m->cancelGoogleSignIn(); };
  ops.manageAlbums = [ctx, parent] {
    // The sheet is a child of parent and deletes itself on closing, so finding one means it is
    // still open and a second request is ignored.
    if (parent->findChild<ManageAlbumsSheet*>()) return;
    auto* sheet = new ManageAlbumsSheet(ctx, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    returnFocusAfter(sheet);
    sheet->open();
  };
  return ops;
}

}  // namespace qf::app
