// Staging: whether a card's new files fit on the archive's volume.
#include <sys/statvfs.h>

#include <cstdint>

#include "engine/core/file_io.h"
#include "engine/core/media_scanner.h"
#include "engine/core/quick_key.h"
#include "engine/protection/staging.h"

namespace qf::Staging {
namespace {

namespace fio = qf::fileio;

}  // namespace

std::optional<int64_t> availableCapacity(const std::string& folder) {
  struct statvfs vfs;
  if (::statvfs(folder.c_str(), &vfs) != 0) return std::nullopt;
  // The product of two 64-bit values can exceed 64 bits, so it is formed in 128 bits and capped at
  // INT64_MAX instead of wrapping to a small or negative capacity.
  const unsigned __int128 bytes =
      static_cast<unsigned __int128>(vfs.f_bavail) * static_cast<unsigned __int128>(vfs.f_frsize);
  if (bytes > static_cast<unsigned __int128>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(bytes);
}

std::optional<std::pair<int64_t, int64_t>> lacksRoom(const std::string& source,
                                                     const std::string& archive,
                                                     const MediaRules& media,
                                                     const Manifest& manifest,
                                                     const CapacityReader& capacity) {
  std::vector<MediaScanner::Found> found;
  MediaScanner::walk(source, media, found);
  int64_t needed = 0;
  for (const MediaScanner::Found& f : found) {
    // A file whose key cannot be computed adds nothing to the need.
    const auto key = QuickKey::compute(f.path, f.size);
    if (!key) continue;
    if (manifest.knows(key.value())) continue;
    needed += f.size;
  }
  if (needed <= 0) return std::nullopt;

  std::string folder = fio::standardize(archive);
  // statvfs needs an existing path, so the search climbs: with only /v present, /v/no/such is
  // measured at /v. It stops at the root, at "." or at a name without a slash, where no parent is
  // left to try.
  while (!fio::exists(folder) && folder != "/" && folder != "." && folder.find('/') != std::string::npos)
    folder = fio::standardize(fio::parentPath(folder));
  const auto available = capacity ? capacity(folder) : std::nullopt;
  if (!available) return std::nullopt;
  constexpr int64_t margin = 512LL * 1024 * 1024;
  // Exactly needed plus margin still fits. For 1 GiB of new files the limit is 1.5 GiB: 1.4 GiB
  // available returns the pair, 1.6 GiB returns nothing.
  if (*available < needed + margin) return std::pair{needed, *available};
  return std::nullopt;
}

}  // namespace qf::Staging
