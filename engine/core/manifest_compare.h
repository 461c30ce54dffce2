// ManifestCompare: what the user's own work in one manifest (its photos and
// their tags, ratings, picks and marks) another manifest lacks, asked before
// the one is replaced by the other.
//
// Both files are opened read-only and hardened (manifest_connection.h); the
// second is attached to the first's connection, so that each question is one
// statement. A table one of them lacks (a file of an older version) counts
// as empty. Nothing is written and no connection outlives the call.
//
// Stateless; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qf::ManifestCompare {

// Counts of what `kept` holds that `other` lacks:
//   photos   "files" rows whose quick key `other` has no row for;
//   tags     (photo, tag) rows of "library_tags" `other` does not have;
//   ratings  photos with a rating or a pick that `other` does not give them;
//   marks    photos hidden, deleted or removed where `other` does not mark
//            them so.
struct Lacking {
  int64_t photos = 0;
  int64_t tags = 0;
  int64_t ratings = 0;
  int64_t marks = 0;

  bool any() const { return photos + tags + ratings + marks > 0; }
  bool operator==(const Lacking&) const = default;
};

// What the manifest at `kept` holds that the one at `other` lacks; nothing
// when either cannot be opened or read.
std::optional<Lacking> lacking(const std::string& kept, const std::string& other);

}  // namespace qf::ManifestCompare
