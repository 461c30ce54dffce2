// ManifestArchive: the statements behind the archive's own copy rows (dest_id
// "archive") where staging, the library move and the rebuild change them:
// evicting a proven file from the local library and bringing it back, moving
// the library to another folder, replacing the archive's rows after a scan.
//
// Staging marks an evicted file by a prefix on its archive copy's path (the
// caller's `prefix`, "evicted:"); "pass_through" holds the files an import
// let through without keeping them.
//
// Reads never fail: a failed query gives nothing. Writes give the
// statement's status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/manifest.h"

namespace qf::ManifestArchive {

// ---- Staging -------------------------------------------------------------

// The files whose archive copy is verified and not evicted, with or without
// (`leftBehind`) a "pass_through" row; rows without a key, a name or an
// archive path left out.
struct StagedFile {
  std::string key;
  std::string name;
  std::optional<std::string> importedAt;
  std::string destPath;
  int64_t size = 0;  // 0 when not a number
  std::optional<std::string> verifiedAt;
};
std::vector<StagedFile> stagedFiles(const Manifest& manifest, bool leftBehind);

// The archive copy is evicted: no longer verified, `prefix` before its path.
Status<ManifestError> markEvicted(Manifest& manifest, const std::string& key,
                                  const std::string& prefix);
// Undoes markEvicted for a file that stayed: verified at `verifiedAt` again,
// the prefix taken off.
Status<ManifestError> unmarkEvicted(Manifest& manifest, const std::string& key,
                                    const std::string& prefix,
                                    const std::optional<std::string>& verifiedAt);
// Adds the file to "pass_through" (a repeat is ignored); takes it out.
Status<ManifestError> letThrough(Manifest& manifest, const std::string& key);
Status<ManifestError> keepAgain(Manifest& manifest, const std::string& key);

// The number and total size of the archive copies neither evicted nor
// deleted.
struct StagedTotals {
  int64_t count = 0;
  int64_t bytes = 0;
};
StagedTotals stagedTotals(const Manifest& manifest);

// The number of evicted archive copies, and their keys.
int64_t evictedCount(const Manifest& manifest);
std::vector<std::string> evictedKeys(const Manifest& manifest);

// The evicted files outside the trash, every row (columns absent where NULL
// or, for the size, not a number), for a restore that reports its progress
// over all of them.
struct EvictedFile {
  std::optional<std::string> key;
  std::optional<std::string> destPath;
  std::optional<std::string> sha;
  std::optional<int64_t> size;
};
std::vector<EvictedFile> evictedFiles(const Manifest& manifest);

// The archive copy is back at `path`, verified at `at` (stored NULL where it
// is the file's own path, as every archive copy path).
Status<ManifestError> restoreArchiveCopy(Manifest& manifest, const std::string& key,
                                         const std::string& path, const std::string& at);

// ---- Moving the library ----------------------------------------------------

// Every file with an archive path and its archive copy's path (absent when it
// has no archive copy row), every row, columns absent where NULL or, for the
// size, not a number.
struct LibraryFile {
  std::optional<std::string> key;
  std::string destPath;
  std::optional<std::string> sha;
  std::optional<int64_t> size;
  std::optional<std::string> copyPath;
};
std::vector<LibraryFile> libraryFiles(const Manifest& manifest);

// The files whose archive copy's path is their archive path, with digest and
// size (rows missing any left out).
struct PlacedFile {
  std::string destPath;
  std::string sha;
  int64_t size = 0;
};
std::vector<PlacedFile> placedFiles(const Manifest& manifest);

// The file's archive path (with its day folder); its archive copy's path.
Status<ManifestError> setDestPath(Manifest& manifest, const std::string& key,
                                  const std::string& destPath);
Status<ManifestError> setArchiveCopyPath(Manifest& manifest, const std::string& key,
                                         const std::string& path);

// ---- Rebuilding ------------------------------------------------------------

// Deletes the "files" rows and the archive copy rows, except those of photos
// deleted from the library (an archive copy path beginning "deleted:").
// Stops at the first failing statement and fails with sql.
Status<ManifestError> clearArchiveRowsForRebuild(Manifest& manifest);

}  // namespace qf::ManifestArchive
