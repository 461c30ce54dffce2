// CloudSync: the capture day of an archived file and the Google Photos queue.
#include "engine/offsite/cloud_sync.h"

#include "engine/core/file_io.h"
#include "engine/core/day_folder.h"

namespace qf::CloudSync {

bool admitsExtension(const std::set<std::string>& cloudExtensions, std::string_view srcName) {
  return cloudExtensions.empty() ||
         cloudExtensions.count(fileio::lowerExtension(fileio::lastComponent(std::string(srcName)))) > 0;
}

bool inScope(const std::optional<std::string>& enabledAt, const std::optional<std::string>& frontier,
             const std::optional<std::string>& importedAt, std::string_view destPath) {
  if (!enabledAt) return true;
  // Time stamps of one fixed-width format sort as text in time order. A file without an import
  // time falls through to the day check.
  if (importedAt && *importedAt >= *enabledAt) return true;
  if (!frontier) return false;
  const auto day = DayFolder::of(destPath);
  // A path without a real day folder gives no day and stays out of scope; a day equal to the
  // frontier is out as well.
  return day && *day > *frontier;
}

std::vector<PendingRow> pendingRows(const Manifest& manifest,
                                    const std::set<std::string>& cloudExtensions,
                                    bool includeAll) {
  // With `includeAll` both stay empty, and inScope admits every file that has no enabled time to
  // meet.
  std::optional<std::string> enabledAt, frontier;
  if (!includeAll) {
    enabledAt = manifest.metaGet(enabledAtKey);
    frontier = manifest.metaGet(frontierDateKey);
  }
  std::vector<PendingRow> out;
  for (auto& row : manifest.pendingCloudRows()) {
    if (!admitsExtension(cloudExtensions, row.srcName) ||
        !inScope(enabledAt, frontier, row.importedAt, row.destPath)) {
      continue;
    }
    // The fields are moved out only here, after both checks have read them.
    out.push_back({std::move(row.quickKey), std::move(row.sha256), row.size,
                   std::move(row.destPath), std::move(row.srcName), std::move(row.album)});
  }
  return out;
}

}  // namespace qf::CloudSync
