/*
 * Picks the path to read a photo's bytes from, trying the archive file first and then the verified
 * copies on the given drives. The manifest supplies the candidates and the file system confirms
 * them.
 */
#include "engine/core/byte_source.h"

#include <sys/stat.h>

#include <map>

#include "engine/core/file_io.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/mirror_paths.h"

namespace qf::ByteSource {

std::optional<std::string> locate(const Manifest& manifest, const std::string& quickKey,
                                  const std::string& destPath, int64_t size,
                                  const std::vector<MirrorSpec>& mirrors) {
  struct stat st;
  // stat follows links, so an archive path that links to a file counts, unlike a link on a drive
  // below. The damage lookup comes last and runs only when the file is there.
  if (!destPath.empty() && ::stat(destPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
      !ManifestLookups::copyDamaged(manifest, "archive", quickKey))
    return destPath;
  if (mirrors.empty()) return std::nullopt;

  std::map<std::string, const MirrorSpec*> byId;
  for (const MirrorSpec& m : mirrors) byId[m.id] = &m;  // the later one wins

  for (const auto& [destId, path] : ManifestLookups::verifiedCopyPlaces(manifest, quickKey)) {
    auto mirror = byId.find(destId);
    // A verified copy on a drive the caller did not pass is no source, even if that drive is
    // mounted.
    if (mirror == byId.end()) continue;
    if (!MirrorPaths::isBelow(path, mirror->second->root)) continue;
    const std::string copy = fileio::standardize(path);
    // The copy itself, not what a link on the drive points to.
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (static_cast<int64_t>(st.st_size) == size) return copy;
  }
  return std::nullopt;
}

}  // namespace qf::ByteSource
