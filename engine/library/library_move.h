// The mark of an unfinished library move (the move itself: library_mover.h
// in runs).
//
// From just before the manifest transaction until the move has finished, the
// manifest holds the meta key "library_move" with the compact JSON object
// {"from": old folder path, "to": new folder path}. Running the move again
// with the same target finishes it.
//
// Thread safety: stateless; runs on the caller's thread against the caller's
// Manifest, which is used by one thread at a time.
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
