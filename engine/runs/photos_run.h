// The photo-library run: imports the photo library (or the first source
// given) through the camera importer, in one "sessions" row of kind
// "photos", records the run, runs the end-of-run steps and ends with one
// summary line. It never deletes anything from the library. Its result is
// the process exit code.
//
// Thread safety: runs on the caller's thread and blocks it; takes the state
// directory's lock and holds it until the process ends.
#pragma once

#include <optional>

#include "engine/core/state_files.h"
#include "engine/runs/camera_run_support.h"
#include "engine/runs/peers.h"

namespace qf::Runner {

// Settings at fault: StateOpen::settings' line and 1, before anything is
// touched. The library must be enabled in the settings ("photos_library" "enabled"),
// else "the Photos library source is not enabled — ..." and 1, before the
// lock is asked for. `sources` present and not empty: its first element is
// imported and no library access is asked for; otherwise the system's photo
// library (which Linux does not have: "Photos access was not granted — ..."
// and 1). Other lines: "another import is already running; exiting" (0),
// "ERROR: cannot open manifest PATH: REASON" or "ERROR: the manifest PATH is
// damaged ..." (1, StateOpen::runManifest), "importing from the Photos library ...",
// and the summary "N new (SIZE)[, verified], S already imported[, E errors]".
// The importer's lines on standard error (its listing, its downloads, the
// import's ERROR and WARNING lines) also go to the log.
// Result: 1 when any file failed, else 0. A dry run lists and keys the files
// but leaves the archive and the manifest unchanged.
int runPhotos(StateFiles& state, std::optional<Sources> sources, bool dryRun, const Peers& peers);

}  // namespace qf::Runner
