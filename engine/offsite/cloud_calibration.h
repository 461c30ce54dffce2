// CloudSync calibration: measures, with a few real uploads, the capture day
// up to which the user's Google Photos library already holds the photos that
// were imported before Google Photos sync was turned on, and stores it as
// meta "cloud_frontier_date".
//
// The candidate days are those of pending files imported before sync was
// turned on (or with no import time) that sit in a day folder. A bisection
// over the sorted days uploads the smallest readable file of a day: merged
// into an item the library held means the library has that day. A check
// probe at half the frontier index confirms the line; when it finds a new
// item the history is "patchy" and nothing is stored. Probes are real
// uploads: each probe that gets an answer records its file's copy.
//
// Runs on the caller's thread, one upload at a time. Never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/core/mirror_spec.h"
#include "engine/offsite/cloud_client.h"

namespace qf::CloudSync {

struct CalibrationResult {
  std::optional<std::string> frontier;
  int64_t probes = 0;   // probes started, also those that could upload nothing
  int64_t merged = 0;
  int64_t created = 0;
  bool patchy = false;
  bool operator==(const CalibrationResult&) const = default;
};

// A probe that could not be judged (no readable file, a failed upload,
// creation or lookup) counts in `probes` only and reads as "not merged".
CalibrationResult calibrate(Manifest& manifest, CloudClient& client,
                            const std::set<std::string>& cloudExtensions, int64_t maxProbes,
                            const std::vector<MirrorSpec>& sources);

}  // namespace qf::CloudSync
