/*
 * Turns a ModelAction into text in two forms: a short hyphenated word and a phrase for people to
 * read while the action runs. Both functions are pure lookups that share no state and do not call
 * each other, so they may be called in any order and from any thread. Each is one switch over the
 * whole enum with no default label, followed by an empty string for a value that matches no case.
 * A new action therefore needs an entry in both switches as well as in the enum.
 */
#include "app/core/model_action.h"

namespace qf::app {

// Every case returns directly, so the order of the cases does not affect the result; keeping the
// order of the enum just makes the two easy to compare. Do not add a default label: -Wswitch stays
// silent about a missing enumerator once a default is present. QStringLiteral builds the string
// data at compile time, so a call does not have to convert or allocate text.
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
    // The word differs from the enumerator here, because delete is a C++ keyword and cannot name
    // one. Code that looks for this action by its word must compare with "delete", not "trash".
    case ModelAction::trash: return QStringLiteral("delete");
    case ModelAction::restore: return QStringLiteral("restore");
    case ModelAction::removeNow: return QStringLiteral("remove-now");
    case ModelAction::forget: return QStringLiteral("forget");
    // export is a C++ keyword too, so the enumerator carries a suffix that the word leaves out.
    case ModelAction::exportPhotos: return QStringLiteral("export");
    // This is the same word that ModelAction::album gives, so words are not unique: "album" alone
    // cannot be turned back into one action. Code that must tell the two apart needs the enum
    // value, or the title, which differs.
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
    // The preview has its own word, which begins with the whole word of the release itself.
    // Compare words in full, since a prefix test for "staging-release" would match both.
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
  // Reached only when the value is not one of the enumerators, for instance after a cast from an
  // integer such as 999. C++ allows an enum class to hold such a value, and without this return
  // the function would run off its end, which is undefined behaviour. The result is a null
  // QString, for which isEmpty() is true.
  return {};
}

// The phrases are plain literals that do not pass through tr(), so they read the same in every
// locale. Each starts with a capital and has no closing full stop or ellipsis; a caller that wants
// one adds it.
QString actionTitle(ModelAction action) {
  switch (action) {
    case ModelAction::import: return QStringLiteral("Importing");
    case ModelAction::camera: return QStringLiteral("Importing from the camera");
    case ModelAction::photos: return QStringLiteral("Importing the photo library");
    case ModelAction::trustCamera: return QStringLiteral("Approving and importing the camera");
    case ModelAction::untrust: return QStringLiteral("Stopping automatic import");
    case ModelAction::album: return QStringLiteral("Setting the album");
    case ModelAction::importTags: return QStringLiteral("Saving the import tags");
    case ModelAction::reupload: return QStringLiteral("Uploading again to Google Photos");
    case ModelAction::sync: return QStringLiteral("Syncing the backups");
    case ModelAction::remote: return QStringLiteral("Changing the offsite backup");
    case ModelAction::trustDrive: return QStringLiteral("Taking the backup drive");
    case ModelAction::cloud: return QStringLiteral("Working with Google Photos");
    case ModelAction::cloudSetup: return QStringLiteral("Signing in to Google Photos");
    case ModelAction::audit: return QStringLiteral("Verifying every copy");
    case ModelAction::thumbnails: return QStringLiteral("Making thumbnails");
    case ModelAction::hide: return QStringLiteral("Hiding photos");
    case ModelAction::unhide: return QStringLiteral("Unhiding photos");
    case ModelAction::trash: return QStringLiteral("Deleting photos");
    case ModelAction::restore: return QStringLiteral("Restoring photos");
    case ModelAction::removeNow: return QStringLiteral("Removing photos");
    case ModelAction::forget: return QStringLiteral("Allowing photos to be imported again");
    case ModelAction::exportPhotos: return QStringLiteral("Exporting photos");
    // Here the two actions that share the word "album" part: this one gives "Adding photos to the
    // album", the other "Setting the album".
    case ModelAction::addToAlbum: return QStringLiteral("Adding photos to the album");
    case ModelAction::verifySelection: return QStringLiteral("Verifying the chosen photos");
    case ModelAction::pick: return QStringLiteral("Marking picks");
    case ModelAction::reject: return QStringLiteral("Marking rejects");
    case ModelAction::unflag: return QStringLiteral("Clearing flags");
    case ModelAction::rate: return QStringLiteral("Rating photos");
    case ModelAction::undo: return QStringLiteral("Undoing");
    case ModelAction::tag: return QStringLiteral("Tagging photos");
    case ModelAction::untag: return QStringLiteral("Removing tags");
    case ModelAction::tagAlbum: return QStringLiteral("Linking a tag to an album");
    case ModelAction::restoreArchive: return QStringLiteral("Copying photos back to the library");
    case ModelAction::stagingRelease: return QStringLiteral("Releasing photos from this computer");
    // The title speaks of counting, so that a preview is not shown to people as a release under
    // way. The library check below is told apart from the move in the same way.
    case ModelAction::stagingReleasePreview: return QStringLiteral("Counting the photos to release");
    case ModelAction::moveLibrary: return QStringLiteral("Moving the library");
    case ModelAction::moveLibraryCheck: return QStringLiteral("Checking the new library folder");
    case ModelAction::recordsList: return QStringLiteral("Looking for copies of the records");
    case ModelAction::restoreRecords: return QStringLiteral("Restoring the records");
    case ModelAction::backupRecords: return QStringLiteral("Backing up the records");
    case ModelAction::acceptRecords: return QStringLiteral("Accepting the records");
    case ModelAction::verifyClearPlan: return QStringLiteral("Checking what can be cleared");
    case ModelAction::clearExecute: return QStringLiteral("Clearing");
  }
  return {};
}

}  // namespace qf::app
