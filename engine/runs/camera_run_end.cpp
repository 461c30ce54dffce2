#include "engine/runs/camera_run_end.h"

namespace qf::CameraRunEnd {

// CALL POINT: the shared end-of-run steps are not in this branch yet; until
// they are, a camera-like run makes no after-import uploads.
void uploads(StateFiles&, Manifest&, const Config&, const std::vector<int64_t>&,
             const Runner::Endpoints&) {}

// CALL POINT: as above, for the purge and the staging eviction.
void purgeAndEvict(StateFiles&, Manifest&, const Config&, const Runner::Endpoints&) {}

}  // namespace qf::CameraRunEnd
