// LibraryMove: moving the library folder to another place.
//
// A move that has re-pointed (or is about to re-point) the manifest's paths
// but has not yet rewritten the settings leaves a mark in the manifest: the
// meta key "library_move" holding the compact JSON object {"from": old
// folder path, "to": new folder path}. Running the move again with the same
// target finishes it.
//
// Thread safety: stateless; the operations run on the caller's thread against
// the caller's Manifest, which is used by one thread at a time.
#pragma once

#include <optional>
#include <string>

#include "engine/core/manifest.h"

namespace qf::LibraryMove {

// The meta key of an unfinished move.
inline constexpr const char* pendingKey = "library_move";

// The folders of an unfinished move.
struct Pending {
  std::string from;
  std::string to;
  bool operator==(const Pending&) const = default;
};

// The mark of an unfinished move; nothing when the key is absent, its value
// is not a JSON object whose members are all texts, or "from" or "to" is
// missing. Never fails.
std::optional<Pending> pending(const Manifest& manifest);

}  // namespace qf::LibraryMove
