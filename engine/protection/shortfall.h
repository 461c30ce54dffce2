// Shortfall: what stands between a destination and the copies it lacks
// (CardSafety::lacking, Census::lacking), in words for people: the card
// run names it under a DO NOT FORMAT, the attention items give its remedy.
//
// Stateless; never fails. Thread safety: that of the Manifest (one thread at
// a time).
#pragma once

#include <optional>
#include <string>

#include "engine/core/config.h"
#include "engine/core/manifest.h"
#include "engine/core/world.h"

namespace qf::ProtectionModel {

// The place of a destination id when several are named: drives in settings
// order, then Google Photos, then remotes in settings order, then ids the
// settings no longer name.
size_t destinationRank(const Config& config, const std::string& destId);

// What stands between a destination and its missing copies.
struct LackNote {
  std::string destination;  // "backup drive 'usb'", "Google Photos", "offsite backup 'off'"
  std::string state;        // "not connected", "rate limited, will retry", ...
  std::string remedy;       // "connect backup drive 'usb'", "Google Photos: rate limited, will retry"
};

// The note of one destination id, from the settings, the Google sign-in
// (CloudSignIn, from the command's picture), the destination's stored last failure (UploadFailures) and
// its stored keys. `runState`, when given, is what this run itself learned
// and stands for the state ("being sent by another run").
LackNote lackNote(const Manifest& manifest, const Config& config, const World& world,
                  const std::string& destId, const std::optional<std::string>& runState = {});

}  // namespace qf::ProtectionModel
