// The actions the model runs or is busy with. Each has one name, its word,
// which the window shows ("Queued: sync …") and the busy property carries;
// the engine never sees it, it gets the action's argument list.
#pragma once

#include <QString>

namespace qf::app {

enum class ModelAction {
  // Importing and the sources
  import,
  camera,
  photos,
  trustCamera,
  untrust,
  album,
  importTags,
  reupload,
  // Copies elsewhere
  sync,
  remote,
  trustDrive,
  cloud,
  cloudSetup,
  audit,
  // The library and its photos
  thumbnails,
  hide,
  unhide,
  trash,
  restore,
  removeNow,
  forget,
  exportPhotos,
  addToAlbum,
  verifySelection,
  pick,
  reject,
  unflag,
  rate,
  undo,
  tag,
  untag,
  tagAlbum,
  restoreArchive,
  stagingRelease,
  stagingReleasePreview,
  moveLibrary,
  moveLibraryCheck,
  // The records
  recordsList,
  restoreRecords,
  backupRecords,
  acceptRecords,
  // Verify and clear
  verifyClearPlan,
  clearExecute,
};

// The action's word: lower case, words joined by "-".
QString actionWord(ModelAction action);

// What the action does, for people, while it runs: "Importing",
// "Syncing the backups"…
QString actionTitle(ModelAction action);

}  // namespace qf::app
