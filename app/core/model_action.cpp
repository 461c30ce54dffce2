#include "app/core/model_action.h"

namespace qf::app {

QString actionWord(ModelAction action) {
  // A switch, so that an action added without its word does not compile
  // quietly (-Wswitch).
  switch (action) {
    case ModelAction::import: return QStringLiteral("import");
    case ModelAction::camera: return QStringLiteral("camera");
    case ModelAction::photos: return QStringLiteral("photos");
    case ModelAction::trustCamera: return QStringLiteral("trust-camera");
    case ModelAction::untrust: return QStringLiteral("untrust");
    case ModelAction::album: return QStringLiteral("album");
    case ModelAction::importTags: return QStringLiteral("import-tags");
    case ModelAction::reupload: return QStringLiteral("reupload");
    case ModelAction::sync: return QStringLiteral("sync");
    case ModelAction::remote: return QStringLiteral("remote");
    case ModelAction::trustDrive: return QStringLiteral("trust-drive");
    case ModelAction::cloud: return QStringLiteral("cloud");
    case ModelAction::cloudSetup: return QStringLiteral("cloud-setup");
    case ModelAction::audit: return QStringLiteral("audit");
    case ModelAction::thumbnails: return QStringLiteral("thumbnails");
    case ModelAction::hide: return QStringLiteral("hide");
    case ModelAction::unhide: return QStringLiteral("unhide");
    case ModelAction::trash: return QStringLiteral("delete");
    case ModelAction::restore: return QStringLiteral("restore");
    case ModelAction::removeNow: return QStringLiteral("remove-now");
    case ModelAction::forget: return QStringLiteral("forget");
    case ModelAction::exportPhotos: return QStringLiteral("export");
    case ModelAction::addToAlbum: return QStringLiteral("album");
    case ModelAction::verifySelection: return QStringLiteral("verify-selection");
    case ModelAction::pick: return QStringLiteral("pick");
    case ModelAction::reject: return QStringLiteral("reject");
    case ModelAction::unflag: return QStringLiteral("unflag");
    case ModelAction::rate: return QStringLiteral("rate");
    case ModelAction::undo: return QStringLiteral("undo");
    case ModelAction::tag: return QStringLiteral("tag");
    case ModelAction::untag: return QStringLiteral("untag");
    case ModelAction::tagAlbum: return QStringLiteral("tag-album");
    case ModelAction::restoreArchive: return QStringLiteral("restore-archive");
    case ModelAction::stagingRelease: return QStringLiteral("staging-release");
    case ModelAction::stagingReleasePreview: return QStringLiteral("staging-release-preview");
    case ModelAction::moveLibrary: return QStringLiteral("move-library");
    case ModelAction::moveLibraryCheck: return QStringLiteral("move-library-check");
    case ModelAction::recordsList: return QStringLiteral("records-list");
    case ModelAction::restoreRecords: return QStringLiteral("restore-records");
    case ModelAction::backupRecords: return QStringLiteral("backup-records");
    case ModelAction::acceptRecords: return QStringLiteral("accept-records");
    case ModelAction::verifyClearPlan: return QStringLiteral("verify-clear-plan");
    case ModelAction::clearExecute: return QStringLiteral("clear-execute");
  }
  return {};
}

}  // namespace qf::app
