// The progress record of the long commands that work through the archive
// ("restore-archive", "move-library").
#pragma once

#include <cstdint>
#include <functional>

#include "engine/core/state_files.h"

namespace qf::cli {

// A progress function that writes {"active": true, "kind": "audit", "source":
// "archive", "done", "total"} through `files` (not forced, so at most one
// write every 0.25 s). `files` must outlive it.
inline std::function<void(int64_t, int64_t)> archiveProgress(StateFiles& files) {
  return [&files](int64_t done, int64_t total) {
    files.writeProgress({{"active", true},
                         {"kind", "audit"},
                         {"source", "archive"},
                         {"done", done},
                         {"total", total}},
                        /*force=*/false);
  };
}

}  // namespace qf::cli
