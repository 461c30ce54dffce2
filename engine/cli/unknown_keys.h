// The keys of a key list that no photo of the records has, and the words a
// command that acts on photos by key adds for them and for the photos it
// found already as it asks, so that a list naming nothing the records know,
// or photos that were so already, never reads as a change that was made.
//
// Reads only; never fails (a failed lookup counts as no photo). Thread
// safety: that of the Manifest (one thread at a time).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/manifest.h"

namespace qf::cli {

// The keys of `keys` without a "files" row, each once, in list order.
std::vector<std::string> unknownKeys(const Manifest& manifest, const std::vector<std::string>& keys);

// "" when `unknown` is empty; else " · no photo has key K" for one key, or
// " · N keys match no photo (K1, K2, K3, …)" naming the first three.
std::string unknownKeysNote(const std::vector<std::string>& unknown);

// "" when `already` is 0; else " · N " and `words` ("already hidden").
std::string alreadyNote(int64_t already, const std::string& words);

// The exit status of a command that acted on `keys`: 1 when there were keys
// and none of them named a photo, else 0.
int unknownKeysStatus(const std::vector<std::string>& keys, const std::vector<std::string>& unknown);

}  // namespace qf::cli
