// ManifestCloud: the statements behind the photo cloud's albums, and the
// files of one import source (the sessions of a card, a watched folder, a
// camera or the Photos library), for the commands that re-upload or re-album
// a source's files.
//
// Reads never fail: a failed query gives nothing. Every value a caller gives
// (a folder's path, a card's name) is bound as a parameter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/core/manifest_lookups.h"

namespace qf::ManifestCloud {

// The path of the file's verified "gphotos" copy; nothing without one.
std::optional<std::string> verifiedCloudPath(const Manifest& manifest, const std::string& key);

// Records the album the file was placed in. Fails with sql.
Status<ManifestError> setFileAlbum(Manifest& manifest, const std::string& key,
                                   const std::string& album);

// The photos outside the trash carrying `tag` that have a verified "gphotos"
// copy and were not yet placed in `album`, as (key, copy path).
std::vector<std::pair<std::string, std::string>> taggedForAlbum(const Manifest& manifest,
                                                                const std::string& tag,
                                                                const std::string& album);
// Records that the photo was dealt with for `album` (a repeat is ignored).
Status<ManifestError> markPlacedInAlbum(Manifest& manifest, const std::string& key,
                                        const std::string& album);

// ---- The files of one import source ------------------------------------

// One source's import sessions: a card's are those with its volume UUID or
// whose source path's last component is its volume name; the others' those
// of kind and source `ident` (a folder's root, a camera's model, the
// Photos library's name).
struct Source {
  enum class Kind { card, folder, camera, photos };
  Kind kind = Kind::folder;
  std::string ident;                 // folder, camera, photos
  std::optional<std::string> uuid;   // card
  std::optional<std::string> name;   // card
};

// The source's files with an archive path (ManifestLookups::archivedFiles).
std::vector<ManifestLookups::ArchivedFile> archivedFiles(const Manifest& manifest,
                                                         const Source& source);
// The number of the source's files.
int64_t fileCount(const Manifest& manifest, const Source& source);
// Sets the album of every file of the source (absent: NULL). Fails with sql.
Status<ManifestError> setSourceAlbum(Manifest& manifest, const Source& source,
                                     const std::optional<std::string>& album);
// The paths of the verified "gphotos" copies of the source's files.
std::vector<std::string> verifiedCloudPaths(const Manifest& manifest, const Source& source);

}  // namespace qf::ManifestCloud
