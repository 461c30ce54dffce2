// ArchiveRepair: the archive copies found damaged (Manifest::markCopyDamaged,
// by the audit) made again from a sound copy elsewhere, the way a drive's
// damaged copy is: the bytes of a verified copy on a connected backup drive
// (or, through `fetch`, of an offsite copy) are written beside the damaged
// file, flushed, read back and proven against the file's digest, and only
// then renamed over it (Importer::copyProven); the archive row is then
// stamped verified again, which ends its damage.
//
// Runs on the caller's thread, under the state directory's lock (it writes
// into the archive); thread safety is that of the Manifest.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/core/mirror_spec.h"

namespace qf::ArchiveRepair {

// What asking the offsite copies for a file came to.
struct Fetched {
  bool asked = false;                  // an offsite copy was there to ask
  std::optional<std::string> failure;  // why none served, when one was asked
};
// Puts the bytes of the file of `key` (`size` bytes, digest `sha`) from an
// offsite copy into the file `into` (which it creates). Left empty, no
// offsite copy is asked.
using Fetch = std::function<Fetched(const std::string& key, const std::string& sha, int64_t size,
                                    const std::string& into)>;

// An archive copy that stays damaged.
struct Unrestored {
  std::string path;          // in the archive
  std::string why;
  bool unreachable = false;  // no sound copy within reach (rather than a failed copy)
  bool operator==(const Unrestored&) const = default;
};

struct Outcome {
  int64_t restored = 0;  // proven copies now in the archive
  std::vector<Unrestored> unrestored;
};

// Restores every damaged archive copy of a file with a digest and a size
// whose path lies strictly below `archive`, in the order damagedCopies
// gives. The source is, in order: a verified copy of the right size on one
// of `drives` (ByteSource::locate, never the damaged archive file itself),
// then `fetch` into a partial file beside the archive file. A copy that does
// not prove leaves the damaged file where it was and its row damaged.
Outcome restore(Manifest& manifest, const std::string& archive, const std::vector<MirrorSpec>& drives,
                const Fetch& fetch = {});

}  // namespace qf::ArchiveRepair
