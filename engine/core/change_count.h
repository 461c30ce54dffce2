// ChangeCount: what an operation on a list of photos did, for the line that
// tells it: the photos it changed, and the photos it found already as it
// asks (hidden already, say), which it left as they were. A photo the
// records do not know, and one whose write failed, is in neither count.
//
// changeEach runs such an operation over a key list. Thread safety: that of
// the Manifest (one thread at a time).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/core/one_commit.h"

namespace qf {

struct ChangeCount {
  int64_t changed = 0;
  int64_t already = 0;
  bool operator==(const ChangeCount&) const = default;
};

// What an operation did to one photo.
enum class Change { changed, already, failed };

// Applies `apply` (std::string key -> Change) to each key of `keys` that has
// a "files" row, each key once, in list order, inside one transaction
// (OneCommit), and counts what it did.
template <typename Apply>
ChangeCount changeEach(Manifest& manifest, const std::vector<std::string>& keys, const Apply& apply) {
  OneCommit commit(manifest);
  ChangeCount n;
  std::set<std::string> seen;
  for (const std::string& key : keys) {
    if (!seen.insert(key).second || !manifest.knows(key)) continue;
    switch (apply(key)) {
      case Change::changed: ++n.changed; break;
      case Change::already: ++n.already; break;
      case Change::failed: break;
    }
  }
  return n;
}

}  // namespace qf
