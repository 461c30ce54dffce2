// Verify-and-clear of a camera or card: makes sure every photo and video on
// each source is in the archive (importing the ones that are not, unless it
// only plans), tests each file against the protection rule, and then either
// deletes the protected files from the source at once or writes the prepared
// clear ("clear_plan.json", clear_plan.h) that executeCameraClear carries out
// once the user confirmed it. Files that lack copies, or whose reading or
// import failed, stay on the source, and so does a protected file that is no
// longer the file that was imported (its size, modification time and quick
// key are not those recorded when its bytes were proven, or, on a card or
// folder, its whole bytes read again from the device just before the delete
// are not the recorded ones, also when this pass imported it: "kept NAME:
// REASON", whyKept and whyKeptWhole), and so does a file whose delete failed
// ("kept NAME: it could not be deleted: E").
// Before the files are tested, their copies on the connected drives are
// checked (recheckDriveCopies).
//
// Thread safety: runs on the caller's thread and blocks it; takes the state
// directory's lock and holds it until the process ends.
#pragma once

#include <optional>
#include <string>

#include "engine/core/local_time.h"
#include "engine/core/state_files.h"
#include "engine/runs/camera_run_support.h"
#include "engine/runs/peers.h"

namespace qf::Runner {

struct ClearOptions {
  std::optional<Date> before;             // only files modified strictly before this are cleared
  bool plan = false;                      // write the plan; import, upload and delete nothing
  std::optional<std::string> sourcePath;  // a card's path as given; stored in the plan
  Peers peers;                            // for the after-import uploads
};

// Both stop with StateOpen::settings' line and 1, before anything is touched,
// when the settings are at fault; the media files of a source are those of
// the settings (Config::media(), by name).
//
// `sources` absent: the cameras found within 5 s. For each source: lists it
// ("ERROR listing M: E" and on to the next source when that fails), keeps the
// media files (and with a cutoff those modified before it: "skipping N
// file(s) newer than the cutoff — left on the camera", "... on the card" for
// a card), reads each file's
// quick key on the source ("verify error NAME: E" when that fails) and, when
// the manifest lacks it, downloads the file into a private temporary folder
// and imports it (not in plan mode; the import's ERROR and WARNING lines go to
// standard error and to the log). A file is deleted (or planned) when its
// copies meet the rule of protectedForClear. In immediate mode one file that
// could not be verified keeps every file of its source ("kept everything on
// M — N file(s) couldn't be verified"). Ends with "verify & clear: deleted D
// protected file(s), kept K[, G no longer there][ — F could not be deleted]",
// D the files that went, G those no longer listed when the source was listed
// again before the delete, F the failed deletes among the kept; or after a
// plan "verify & clear: D protected file(s) ready to delete, K kept". A
// source whose reads met a damaged page of the manifest is neither cleared
// nor planned: "ERROR: the manifest PATH is damaged ...", and the run stops
// there with 1 (StateOpen::runReadsSound).
// A plan that cannot be written says so ("ERROR: the clear plan couldn't be
// written (REASON) — nothing is ready to delete") and stops the run.
// Another run holding the state lock leaves the clear undone:
// StateOpen::runLockRefused and 1.
// Result: 1 when there was no source, the manifest did not open or failed its
// check (StateOpen::runManifest), its reads met damage, the plan could not
// be written or a delete failed, else 0.
int verifyAndClearCamera(StateFiles& state, std::optional<Sources> sources,
                         const ClearOptions& options);

// Carries out the prepared clear: reopens the planned source (one of
// `sources` with the plan's model, else the card at the plan's path, else a
// connected camera of that model), lists it once, and deletes each planned
// file that it still lists with the planned size and modification time (when
// the plan has them), whose quick key read on the source now equals the
// planned key, which is still the file that was imported (whyKept; on a card
// or folder also read whole again from the device, whyKeptWhole), and whose
// copies, checked on the connected drives first, still meet the rule. A file
// that fails one of these is kept ("kept NAME: it changed since the plan",
// "kept NAME: REASON", "kept NAME: it is not safe to delete now"), and so is
// one whose delete fails ("kept NAME: it could not be deleted: E"); a planned
// file no longer listed is told ("not deleted NAME: it is no longer on M").
// Lines and results:
//   no plan, or one of no files "no pending clear plan", 0, the file stays
//   a plan not readable whole   "ERROR: PATH is damaged (REASON) — nothing was
//                               deleted; verify the camera or card again", 1,
//                               the file stays (ClearPlan::read)
//   another run holds the lock  StateOpen::runLockRefused, 1, the plan stays
//   card path gone              "card no longer mounted — clear cancelled", plan removed, 1
//   no source of that model     "source not available — clear cancelled", plan removed, 1
//   manifest does not open or   "ERROR: cannot open manifest PATH: REASON" or
//   fails its check             "ERROR: the manifest PATH is damaged ...", 1
//   the checks' reads met a     "ERROR: the manifest PATH is damaged ...", 1,
//   damaged page                nothing deleted, plan kept
//   listing failed              "ERROR listing M: E", plan kept, 1
//   end                         "verify & clear: deleted N file(s)[, kept K][, G no longer on M]
//                               [ — F could not be deleted]", N the files that went and F
//                               the failed deletes among the kept K; plan removed, 0, or
//                               1 when F >= 1
//   files no longer protected   the end line with " — U of the plan's P file(s) are not safe to
//                               delete now (...); M keeps them", plan removed, 1
int executeCameraClear(StateFiles& state, std::optional<Sources> sources);

}  // namespace qf::Runner
