// Staging: the archive mode in which this machine is only a way station.
//
// With "archive_mode" "staging" every import still lands in the archive
// folder, but an archive file is removed ("evicted") once copies elsewhere
// (backup drives, Google Photos, remotes) protect it; its manifest rows stay.
// The manifest's "pass_through" table holds the keys of the files that may
// leave. The states of one file's "archive" copy row:
//
//   staged    path = the archive path,               verified_at set,  file present
//   evicted   path = "evicted:" + the archive path,  verified_at NULL, file absent
//   deleted   path = "deleted:" + the archive path,  verified_at NULL, file absent
//
// Staging acts only while Config::stagingActive() holds; files come back
// (restoreToArchive) only while it does not.
//
// Paths read from the manifest are outside input (a manifest may come from a
// snapshot): every archive path a removal or a write uses is standardised
// first and must lie strictly below the standardised archive folder, and rows
// whose quick key is not 64 lower-case hexadecimal characters are passed over.
//
// None of the operations fails: problems are counted in the results or leave
// an answer absent. Staging keeps no state and takes no lock; callers that
// change files hold the state directory's lock. Thread safety is that of the
// Manifest passed in (one thread at a time per Manifest).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/manifest.h"
#include "engine/core/world.h"

namespace qf::Staging {

inline constexpr const char* evictedPrefix = "evicted:";

struct EvictResult {
  int64_t evicted = 0;            // released (or, in a dry run, that would be)
  int64_t bytes = 0;              // the sum of their "files" sizes
  int64_t failed = 0;             // archive files that could not be removed
  std::vector<std::string> keys;  // dry run only: the keys counted, in order
  bool operator==(const EvictResult&) const = default;
};

struct RestoreResult {
  int64_t restored = 0;     // copied back into the archive and proven
  int64_t unreachable = 0;  // no readable copy, or the archive path is taken
  int64_t failed = 0;       // the copy back failed, did not match, or its
                            // archive path lies outside the archive folder
  bool operator==(const RestoreResult&) const = default;
};

// Releases the protected archive files of the staging set (leftBehind false:
// keys in "pass_through"; true: keys not in it). Nothing unless staging is
// active. A candidate is a file whose "archive" row is verified and not
// evicted; it goes when the protection rule (archive copy not counting) finds
// enough verified copies elsewhere and at least one destination outside the
// archive admits it, and its standardised archive path lies below the
// archive folder.
//
// dryRun: counts the candidates that would go and lists their keys; changes
// nothing. Otherwise, for each file: the copy row is first marked evicted;
// when that fails the file stays and counts as failed. Then the archive file
// (when present) is removed; when the removal fails the row is put back as it
// was and the file counts as failed. A removed file's emptied folders are
// tidied (removeEmptyParents). After a pass that evicted anything, meta
// "staging_last_evict" is set to the current time stamp.
EvictResult evict(Manifest& manifest, const Config& config, const World& world, bool leftBehind,
                  bool dryRun);

// Adds every protected file outside "pass_through" to it, then evicts the
// whole staging set. Nothing unless staging is active.
EvictResult releaseLeftBehind(Manifest& manifest, const Config& config, const World& world);

// (row being handled, from 1; number of rows).
using RestoreProgress = std::function<void(int64_t, int64_t)>;

// Brings evicted files that are not in the library's trash back from the
// readable backup drives. Nothing (all zeros) while staging is active. Each
// file is copied to its archive path (its "files" dest_path) through a
// flushed partial file, with the source's modification time, and proven by
// its whole-file SHA-256 read back from the device; a proven file's row reads
// staged again (verified now) and its key leaves "pass_through". A copy that
// does not prove is removed and counted as failed; an occupied archive path
// or a file without a readable copy is unreachable. `progress`, when given,
// is called before each row.
RestoreResult restoreToArchive(Manifest& manifest, const Config& config, const World& world,
                               const RestoreProgress& progress = {});

// The available bytes of the volume holding a folder; nothing when unknown.
using CapacityReader = std::function<std::optional<int64_t>(const std::string&)>;

// The volume's capacity available to an unprivileged writer (statvfs:
// f_bavail * f_frsize); nothing when it cannot be read.
std::optional<int64_t> availableCapacity(const std::string& folder);

// Whether the media files of `source` (by `media`) that the manifest does not
// hold yet fit on the archive's volume with a margin of 512 MiB. Gives (needed,
// available) when they do not fit; nothing when they fit, when nothing is new
// (the capacity is then not read) or when the capacity cannot be read. A
// missing archive folder is measured on its nearest existing parent.
std::optional<std::pair<int64_t, int64_t>> lacksRoom(
    const std::string& source, const std::string& archive, const MediaRules& media,
    const Manifest& manifest, const CapacityReader& capacity = availableCapacity);

struct Counts {
  int64_t staged = 0;       // archive copies neither evicted nor deleted
  int64_t stagedBytes = 0;  // their copy-row sizes
  int64_t evicted = 0;
  bool operator==(const Counts&) const = default;
};
// Zeros when the statements cannot run.
Counts counts(const Manifest& manifest);
// Only the evicted count of counts(), with one statement.
int64_t evictedCount(const Manifest& manifest);

// The standardised `path` when it lies strictly below the standardised
// `root`; nothing otherwise. Text only: links are not followed.
std::optional<std::string> insideRoot(const std::string& path, const std::string& root);

// Removes the folders between `file` and `root` (both standardised) that are
// empty or hold only ".DS_Store", from the file's folder upwards, stopping at
// the first one that cannot be listed, is not a real folder or holds anything
// else. `root` itself and folders outside it are never removed.
void removeEmptyParents(const std::string& file, const std::string& root);

}  // namespace qf::Staging
