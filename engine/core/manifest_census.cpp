/*
 * Derives the extension that a file's class is counted under and unpacks the id list stored with a
 * class.
 */
#include "engine/core/manifest_census.h"

#include <charconv>

#include "engine/core/file_io.h"

namespace qf::ManifestCensus {

std::string extensionOf(std::string_view srcName) {
  return fileio::lowerExtension(fileio::lastComponent(std::string(srcName)));
}

void splitIds(const std::optional<std::string>& packed, std::vector<std::string>& ids) {
  ids.clear();
  if (!packed) return;
  const std::string& s = *packed;
  size_t at = 0;
  while (at < s.size()) {
    const size_t colon = s.find(':', at);
    if (colon == std::string::npos) break;
    size_t length = 0;
    auto [end, ec] = std::from_chars(s.data() + at, s.data() + colon, length);
    // In "7:archive6:drive1" the first pass reads 7, takes "archive" from offset 2 and goes on at
    // offset 9.
    if (ec != std::errc() || end != s.data() + colon || colon + 1 + length > s.size()) break;
    ids.emplace_back(s, colon + 1, length);
    at = colon + 1 + length;
  }
}

}  // namespace qf::ManifestCensus
