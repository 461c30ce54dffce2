// The end-of-run steps as the camera-like runs call them: the after-import
// uploads (remotes, then Google Photos) of this run's sessions, and the purge
// of expired deleted photos with the staging eviction. They never fail and
// leave the run's exit code alone; they log their own lines.
//
// These are the one place where the camera, photo-library and verify-and-clear
// runs reach the shared end-of-run steps.
//
// Thread safety: runs on the caller's thread; the manifest is used only by it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/manifest.h"
#include "engine/core/state_files.h"
#include "engine/runs/camera_run_support.h"

namespace qf::CameraRunEnd {

// The run's new files (those recorded in `sessionIds`) to every remote with
// stored keys, the records backup to those remotes, then Google Photos when
// its sync is on and automatic.
void uploads(StateFiles& state, Manifest& manifest, const Config& config,
             const std::vector<int64_t>& sessionIds, const Runner::Endpoints& endpoints);

// The purge of photos whose time in Recently Deleted is over, then the
// eviction of protected files from the staging archive.
void purgeAndEvict(StateFiles& state, Manifest& manifest, const Config& config,
                   const Runner::Endpoints& endpoints);

}  // namespace qf::CameraRunEnd
