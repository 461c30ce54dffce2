// The camera run: imports every connected camera (or the sources given) into
// the archive in one engine process, one "sessions" row per camera, records
// the run in "last_run.json", runs the end-of-run steps, deletes protected
// files from cameras whose delete-after-import choice is on, and ends with
// one summary line. Its result is the process exit code.
//
// Thread safety: runs on the caller's thread and blocks it; takes the state
// directory's lock and holds it until the process ends.
#pragma once

#include <optional>

#include "engine/core/state_files.h"
#include "engine/runs/camera_run_support.h"
#include "engine/runs/peers.h"

namespace qf::Runner {

struct CameraRunOptions {
  bool autoMode = false;  // started automatically: "auto_camera_import" and the trusted list apply
  bool all = false;       // the importer fetches files it saw before again
  bool dryRun = false;    // counts only: imports, records, uploads and deletes nothing
  Peers peers;            // Google Photos and the remotes, for the after-import uploads
};

// `sources` absent: the cameras found within 5 s; present: used as given,
// even when empty. Settings at fault: StateOpen::settings' line and 1, before
// anything is touched. Lines (through state.log):
//   another run holds the lock   "another import is already running; exiting", 0
//   no camera                    "no camera detected — ...", 1
//   automatic, setting "off"     "camera auto-import is paused (auto_camera_import: off)", 0
//   automatic, untrusted camera  "skipping unknown camera 'M' — ..." (and a notification),
//                                the camera is recorded in "pending_cameras.json"
//   automatic, "cameras.json"    "ERROR: PATH is damaged (REASON) — it trusts no camera
//   damaged, a camera left out   ...", 1
//   manifest does not open or    "ERROR: cannot open manifest PATH: REASON" or "ERROR:
//   fails its check              the manifest PATH is damaged ...", 1 (StateOpen::runManifest)
//   "cameras.json" damaged, a    "WARNING: PATH is damaged (REASON) — the cameras'
//   camera imported              albums and delete-after-import choices are not known:
//                                ...": no album, and nothing is deleted from the cameras
//   per camera                   "importing from M (gphoto2) ..."; the importer's lines
//                                on standard error ("ERROR listing M: E", "download
//                                error NAME: E", the import's ERROR and WARNING lines)
//                                also go to the log
//   delete after import          the drive copies checked (recheckDriveCopies),
//                                "kept NAME: REASON" for each protected file that is
//                                no longer the file imported, its bytes read again
//                                from a card or folder included, and "not deleted
//                                NAME: ..." for one no longer there (stillAsImported),
//                                "kept NAME: it could not be deleted: E" for each
//                                delete that failed (removeEach), then "deleted N
//                                protected file(s) from M", N the files that went
//   end                          "[DRY RUN: ]N new (SIZE)[, verified], S already imported[, E errors] in Ts",
//                                then for each camera that kept protected files it set
//                                out to delete " · deleted D of P protected file(s) from
//                                M, kept K[, G no longer on it][ — F could not be deleted]"
// Result: 1 when any file failed or a delete failed, else 0. Files are deleted
// from a camera only when no camera of the run had an error. A dry run lists
// and keys the files but leaves the archive, the manifest and the cameras
// unchanged.
int runCamera(StateFiles& state, std::optional<Sources> sources, const CameraRunOptions& options);

}  // namespace qf::Runner
