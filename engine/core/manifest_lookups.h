// ManifestLookups: single questions about one file, one copy or one import
// session that the runs, the commands and the protection rule ask of the
// manifest. Each answers from one statement; none writes.
//
// Reads never fail (manifest.h): a failed query answers as if nothing were
// recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/manifest.h"

namespace qf::ManifestLookups {

// The import time and archive path of the file with this key (either may be
// absent); nothing when the manifest has no such file.
struct ImportFacts {
  std::optional<std::string> importedAt;
  std::optional<std::string> destPath;
};
std::optional<ImportFacts> importFacts(const Manifest& manifest, const std::string& key);

// The file's source name; nothing when there is no such file or it is NULL.
std::optional<std::string> srcName(const Manifest& manifest, const std::string& key);

// The file's archive path; nothing when there is no such file or it is NULL.
std::optional<std::string> destPath(const Manifest& manifest, const std::string& key);

// The name, digest, size and archive path of a file that has all four (the
// size a decimal integer); nothing otherwise.
struct FileFacts {
  std::string name;
  std::string sha;
  int64_t size = 0;
  std::string destPath;
};
std::optional<FileFacts> fileFacts(const Manifest& manifest, const std::string& key);

// Files with an archive path: the key, the path and the "size" column as
// stored (absent for NULL), rows without a key left out. With `key`, only
// that file.
struct ArchivedFile {
  std::string key;
  std::string destPath;
  std::optional<std::string> size;
};
std::vector<ArchivedFile> archivedFiles(const Manifest& manifest);
std::optional<ArchivedFile> archivedFile(const Manifest& manifest, const std::string& key);

// True when some file's archive path begins with `prefix`, compared byte for
// byte (no pattern characters).
bool holdsPathsUnder(const Manifest& manifest, const std::string& prefix);

// The keys of the files one import session brought in.
std::vector<std::string> sessionKeys(const Manifest& manifest, int64_t sessionId);

// The newest import time of any file; nothing when there is none.
std::optional<std::string> lastImportTime(const Manifest& manifest);

// The oldest import time of any file; nothing when there is none.
std::optional<std::string> firstImportTime(const Manifest& manifest);

// The "skipped" count of the newest camera session as stored; nothing
// without one or when NULL.
std::optional<std::string> lastCameraSkipped(const Manifest& manifest);

// The number of files of `camera` the camera importer remembers seeing.
int64_t cameraFilesSeen(const Manifest& manifest, const std::string& camera);

// The number of files imported after the time stamp `at`.
int64_t importedAfter(const Manifest& manifest, const std::string& at);

// ---- Copies ----------------------------------------------------------------

// The verified copies of one file as (destination, path), by destination id.
std::vector<std::pair<std::string, std::string>> verifiedCopyPlaces(const Manifest& manifest,
                                                                   const std::string& key);

// Every copy row of one file as (destination, path); the path is "" when
// NULL, rows without a destination left out.
std::vector<std::pair<std::string, std::string>> copyPlaces(const Manifest& manifest,
                                                            const std::string& key);

// The copy rows at one destination as (path, key), rows missing either left
// out; verified or not.
std::vector<std::pair<std::string, std::string>> copiesAt(const Manifest& manifest,
                                                          const std::string& destId);

// The copy rows of a drive or remote (not of "archive") whose path lies in
// `folder` or below it, as (path, key), rows missing either left out;
// verified or not. Read along the index "copies_placed", so the cost follows
// the rows of that folder, not of the destination.
std::vector<std::pair<std::string, std::string>> copiesInFolder(const Manifest& manifest,
                                                                const std::string& destId,
                                                                const std::string& folder);

// True when another file's copy row at `destId` names `path`. For a drive or
// a remote: an archive copy's path may be its file's (stored NULL).
bool pathHeldByOther(const Manifest& manifest, const std::string& destId, const std::string& path,
                     const std::string& key);

// True when the file's copy row at `destId` names `path`.
bool copyRecordedAt(const Manifest& manifest, const std::string& destId, const std::string& key,
                    const std::string& path);

// True when the file's copy at `destId` was found damaged and not proven
// since (Manifest::markCopyDamaged); false also when the query fails.
bool copyDamaged(const Manifest& manifest, const std::string& destId, const std::string& key);

// When the file's copy at `destId` was last proven ("verified_at"); nothing
// when it has no row, is not verified now, or the query fails.
std::optional<std::string> copyVerifiedAt(const Manifest& manifest, const std::string& destId,
                                          const std::string& key);

// Deletes the copy row of (key, destId). Fails with sql.
Status<ManifestError> deleteCopy(Manifest& manifest, const std::string& key,
                                 const std::string& destId);

// Deletes the copy rows of these keys at `destId`, in statements of at most
// `chunk` keys; a failed statement is passed over.
void deleteCopies(Manifest& manifest, const std::string& destId,
                  const std::vector<std::string>& keys, size_t chunk);

// Deletes a "meta" key. Fails with sql.
Status<ManifestError> metaDelete(Manifest& manifest, const std::string& key);

}  // namespace qf::ManifestLookups
