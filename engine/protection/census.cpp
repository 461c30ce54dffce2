#include "engine/protection/census.h"

#include <algorithm>

#include "engine/offsite/cloud_sync.h"

namespace qf::ProtectionModel {

namespace {

Census take(const Manifest& manifest, const Config& config,
            std::optional<std::pair<int64_t, int64_t>> rowids) {
  const auto scope = cloudScope(manifest, config);
  const auto windows = remoteWindows(config, manifest);
  std::vector<std::optional<std::string>> remoteEnabledAt;
  for (const auto& remote : config.remotes) {
    remoteEnabledAt.push_back(manifest.metaGet(RemoteSync::enabledAtKey(remote.id)));
  }

  Census out;
  out.drivePending.assign(config.mirrors.size(), 0);
  out.remotePending.assign(config.remotes.size(), {});

  manifest.forEachCopyState([&](const Manifest::CopyStateRow& file) {
    const auto& have = file.verifiedAt;
    auto holds = [&](const std::string& id) {
      return std::find(have.begin(), have.end(), id) != have.end();
    };

    const bool cloud = cloudInScope(scope, file.importedAt, file.destPath);
    const auto remotes = remotesInScope(windows, file.importedAt);
    const Requirement req = requirement(config, file.srcName, cloud, remotes);
    const int64_t verified = static_cast<int64_t>(have.size());
    const int64_t copies = req.archiveCounts ? verified : verified - (holds("archive") ? 1 : 0);
    if (copies >= req.need) {
      ++out.totals.protectedCount;
    } else {
      for (const std::string& id : eligibleIds(config, file.srcName, cloud, remotes)) {
        if (!holds(id)) ++out.lacking[id];
      }
    }
    ++out.totals.total;

    if (!file.listable || !file.destPath) return;
    for (size_t i = 0; i < config.mirrors.size(); ++i) {
      const auto& drive = config.mirrors[i];
      if (!holds(drive.id) && drive.accepts(file.srcName)) ++out.drivePending[i];
    }
    if (cloud && !holds("gphotos") && CloudSync::admitsExtension(config.cloudExtensions, file.srcName)) {
      ++out.cloudQueued;
    }
    for (size_t i = 0; i < config.remotes.size(); ++i) {
      const auto& remote = config.remotes[i];
      if (holds(remote.id) || !remote.accepts(file.srcName)) continue;
      auto& counts = out.remotePending[i];
      ++counts.backlog;
      const auto& enabledAt = remoteEnabledAt[i];
      if (enabledAt && file.importedAt && *file.importedAt >= *enabledAt) ++counts.pending;
    }
  }, rowids);
  return out;
}

}  // namespace

Census census(const Manifest& manifest, const Config& config) {
  return take(manifest, config, std::nullopt);
}

Census census(const Manifest& manifest, const Config& config, std::pair<int64_t, int64_t> rowids) {
  return take(manifest, config, rowids);
}

void add(Census& sum, const Census& part) {
  sum.totals.protectedCount += part.totals.protectedCount;
  sum.totals.total += part.totals.total;
  sum.cloudQueued += part.cloudQueued;
  sum.drivePending.resize(std::max(sum.drivePending.size(), part.drivePending.size()), 0);
  for (size_t i = 0; i < part.drivePending.size(); ++i) sum.drivePending[i] += part.drivePending[i];
  for (const auto& [id, n] : part.lacking) sum.lacking[id] += n;
  sum.remotePending.resize(std::max(sum.remotePending.size(), part.remotePending.size()));
  for (size_t i = 0; i < part.remotePending.size(); ++i) {
    sum.remotePending[i].pending += part.remotePending[i].pending;
    sum.remotePending[i].backlog += part.remotePending[i].backlog;
  }
}

}  // namespace qf::ProtectionModel
