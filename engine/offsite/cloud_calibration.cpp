/*
 * Finds the newest day whose photos the cloud already holds, by uploading one small file from
 * selected days and seeing whether it comes back merged or new. The pending files are grouped by
 * day, a binary search over the days places the frontier, and one more probe at an older day tests
 * it before it is stored.
 */
#include "engine/offsite/cloud_calibration.h"

#include <algorithm>
#include <map>

#include "engine/core/byte_source.h"
#include "engine/core/day_folder.h"
#include "engine/core/local_time.h"
#include "engine/offsite/cloud_sync.h"
#include "engine/offsite/cloud_upload.h"

namespace qf::CloudSync {

CalibrationResult calibrate(Manifest& manifest, CloudClient& client,
                            const std::set<std::string>& cloudExtensions, int64_t maxProbes,
                            const std::vector<MirrorSpec>& sources) {
  const auto enabledAt = manifest.metaGet(enabledAtKey);
  std::map<std::string, std::vector<Manifest::CloudPendingRow>> byDay;
  for (auto& row : manifest.pendingCloudRows()) {
    // Keeps files imported before the enabling time and those without an import time; with no
    // enabling time set, all stay.
    if (enabledAt && row.importedAt && !(*row.importedAt < *enabledAt)) continue;
    auto day = DayFolder::of(row.destPath);
    if (!day || !admitsExtension(cloudExtensions, row.srcName)) continue;
    byDay[*day].push_back(std::move(row));
  }
  std::vector<std::string> days;
  for (const auto& [day, _] : byDay) days.push_back(day);

  CalibrationResult r;
  std::map<std::string, bool> probed;
  auto probe = [&](const std::string& day) {
    // Counted before anything is tried, so failed probes use up the budget too.
    ++r.probes;
    auto rows = byDay[day];
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.size < b.size; });
    // Goes from the smallest file up and moves on only when no readable copy is found; a failed
    // upload ends the probe.
    for (const auto& row : rows) {
      auto file = ByteSource::locate(manifest, row.quickKey, row.destPath, row.size, sources);
      if (!file) continue;
      auto token = client.uploadBytes(*file, row.size);
      if (!token.ok()) return false;
      auto created = client.createItems({{token.value(), row.srcName}}, std::nullopt);
      if (!created.ok() || created.value().empty() || !created.value()[0].mediaId) return false;
      const std::string id = *created.value()[0].mediaId;
      auto confirmed = client.confirmItems({id});
      if (!confirmed) return false;  // unjudged: neither merged nor new
      const bool isNew = confirmed->count(id) > 0;
      // A probe is a real upload, so its item is recorded in the manifest.
      recordItem(manifest, row.quickKey, row.sha256, row.size, id, isNew,
                 localtime::isoTimestamp(now()));
      probed[day] = !isNew;
      ++(isNew ? r.created : r.merged);
      return !isNew;
    }
    return false;
  };
  auto store = [&](const std::string& day) {
    (void)manifest.metaSet(frontierDateKey, day);
    r.frontier = day;
  };

  if (days.empty()) return r;
  int64_t low = 0, high = static_cast<int64_t>(days.size()) - 1;
  std::optional<int64_t> found;
  // With five days, a merged day 2 leads to day 3; if that is new, the search ends with found = 2.
  // A probe without a verdict moves to older days as a new item does.
  while (r.probes < maxProbes && low <= high) {
    const int64_t mid = (low + high) / 2;
    if (probe(days[mid])) {
      found = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  if (!found) return r;
  if (*found == 0) {
    store(days[0]);
    return r;
  }
  // For found = 2 this is day 1. If it was probed already it was merged, since any other answer
  // would have moved the search below it.
  const std::string& check = days[*found / 2];
  if (r.probes < maxProbes && !probed.count(check)) {
    if (probe(check)) {
      store(days[*found]);
    } else {
      // The frontier is reported but not stored, as an older day turned out not to be merged.
      r.frontier = days[*found];
      r.patchy = true;
    }
    return r;
  }
  store(days[*found]);
  return r;
}

}  // namespace qf::CloudSync
