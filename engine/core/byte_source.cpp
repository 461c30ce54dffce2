#include "engine/core/byte_source.h"

#include <sys/stat.h>

#include <map>

#include "engine/core/file_io.h"
#include "engine/core/mirror_paths.h"

namespace qf::ByteSource {

std::optional<std::string> locate(const Manifest& manifest, const std::string& quickKey,
                                  const std::string& destPath, int64_t size,
                                  const std::vector<MirrorSpec>& mirrors) {
  struct stat st;
  if (!destPath.empty() && ::stat(destPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    return destPath;
  if (mirrors.empty()) return std::nullopt;

  std::map<std::string, const MirrorSpec*> byId;
  for (const MirrorSpec& m : mirrors) byId[m.id] = &m;  // the later one wins

  const auto rows = manifest.queryRows(
      "SELECT dest_id, path FROM copies WHERE quick_key=?\n AND verified_at IS NOT NULL ORDER BY "
      "dest_id",
      {quickKey});
  for (const auto& row : rows) {
    if (row.size() < 2 || !row[0] || !row[1]) continue;
    auto mirror = byId.find(*row[0]);
    if (mirror == byId.end()) continue;
    if (!MirrorPaths::isBelow(*row[1], mirror->second->root)) continue;
    const std::string copy = fileio::standardize(*row[1]);
    // The copy itself, not what a link on the drive points to.
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (static_cast<int64_t>(st.st_size) == size) return copy;
  }
  return std::nullopt;
}

}  // namespace qf::ByteSource
