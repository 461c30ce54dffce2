// ManifestMarks: the statements behind the library marks of each photo
// ("library_marks": hidden_at, deleted_at, purged_at, gphotos_listed_at;
// see engine/library/library_marks.h for what they mean) and the purge of
// photos from Recently Deleted.
//
// Reads never fail: a failed query gives nothing. Writes give the
// statement's status; the mark operations ignore it, key by key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/manifest.h"

namespace qf::ManifestMarks {

// Which marks of one key are set; nothing when the key has no row.
struct Marks {
  bool hidden = false;
  bool deleted = false;
  bool purged = false;
};
std::optional<Marks> marksOf(const Manifest& manifest, const std::string& key);

// Sets "hidden_at" (absent: NULL), writing the key's row when it has none.
Status<ManifestError> setHidden(Manifest& manifest, const std::string& key,
                                const Manifest::Param& at);
// Sets "deleted_at" to `at` unless it is set already, writing the row when
// the key has none.
Status<ManifestError> markDeleted(Manifest& manifest, const std::string& key, const std::string& at);
// Clears "deleted_at".
Status<ManifestError> clearDeleted(Manifest& manifest, const std::string& key);
// Sets "purged_at".
Status<ManifestError> markPurged(Manifest& manifest, const std::string& key, const std::string& at);

// Deletes the key's rows from "copies", "library_marks", "library_tags",
// "library_ratings" and "files", in this order, each a separate statement;
// a failed one does not stop the others.
void forgetFile(Manifest& manifest, const std::string& key);

// The number of rows hidden and not deleted, deleted and not purged, and
// purged; absent where the sum is not a number (no rows).
struct MarkCounts {
  std::optional<int64_t> hidden;
  std::optional<int64_t> deleted;
  std::optional<int64_t> removed;
};
MarkCounts markCounts(const Manifest& manifest);

// The photos in Recently Deleted (deleted, not purged) as (key, deleted_at);
// no read of the marks when the kept count says there are none.
std::vector<std::pair<std::string, std::string>> inTrash(const Manifest& manifest);

// The purged photos whose Google Photos side is not settled yet
// ("gphotos_listed_at" NULL): those with a Google Photos copy of their own
// (uploaded, not merged), which wait to be listed in the album of removed
// photos, and those without one, which have nothing there to list.
struct Unlisted {
  std::vector<std::string> inGooglePhotos;
  std::vector<std::string> nowhere;
};
Unlisted purgedUnlisted(const Manifest& manifest);
// Records that a purged photo's Google Photos side was settled at `at`:
// listed in that album, or found without a copy of its own there (a deleted
// photo is never uploaded, so none comes later).
Status<ManifestError> markListed(Manifest& manifest, const std::string& key, const std::string& at);

// The archive copy of a purged photo: no longer verified, its path now
// `path` (the removed form the purge records).
Status<ManifestError> markArchiveCopyRemoved(Manifest& manifest, const std::string& key,
                                             const std::string& path);

}  // namespace qf::ManifestMarks
