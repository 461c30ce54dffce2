// The verdict a clear leaves on a card: when a clear of a card (clear-card,
// a planned clear carried out) keeps files for a reason of their own, the
// card's stored verdict says so (CardSafety::keptByClear), so that status
// no longer calls the card safe on an earlier run's word.
//
// Stateless; runs on the caller's thread with the Manifest's rules.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/manifest.h"
#include "engine/core/state_files.h"
#include "engine/core/world.h"
#include "engine/devices/camera_source.h"

namespace qf::Runner {

// When `cardPath` is a card (a volume folder) and `kept` is at least 1:
// stores the card's verdict over `files` (each listed entry with its quick
// key) by the settings' rule, with `kept` files kept by the clear, in place
// of the card's earlier verdict. A verdict that cannot be stored is logged.
void storeClearVerdict(StateFiles& state, Manifest& manifest, const Config& config, const World& world,
                       const std::string& cardPath, const std::vector<std::pair<CameraFileEntry, std::string>>& files,
                       int64_t kept);

}  // namespace qf::Runner
