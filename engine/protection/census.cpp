#include "engine/protection/census.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "engine/core/manifest_census.h"
#include "engine/offsite/cloud_sync.h"

namespace qf::ProtectionModel {

namespace {

// What the census reads of the settings and the stored times, once.
struct Rules {
  const Config& config;
  std::optional<CloudScope> scope;
  std::vector<RemoteWindow> windows;
  std::vector<std::optional<std::string>> remoteEnabledAt;

  Rules(const Manifest& manifest, const Config& c, const World& world)
      : config(c), scope(cloudScope(manifest, c)), windows(remoteWindows(world, manifest)) {
    for (const auto& remote : c.remotes) {
      remoteEnabledAt.push_back(manifest.metaGet(RemoteSync::enabledAtKey(remote.id)));
    }
  }

  // Every stored time an import time is compared with (always as "import
  // time >= it").
  std::vector<std::string> thresholds() const {
    std::vector<std::string> out;
    if (scope && scope->since) out.push_back(*scope->since);
    for (const auto& w : windows) out.push_back(w.enabledAt);
    for (const auto& at : remoteEnabledAt) {
      if (at) out.push_back(*at);
    }
    return out;
  }
};

// Counts `n` files that share `file`'s facts into `out`.
void tally(Census& out, const Rules& rules, const Manifest::CopyStateRow& file, int64_t n) {
  const Config& config = rules.config;
  const auto& have = file.verifiedAt;
  auto holds = [&](const std::string& id) { return std::find(have.begin(), have.end(), id) != have.end(); };

  const bool cloud = cloudInScope(rules.scope, file.importedAt, file.destPath);
  const auto remotes = remotesInScope(rules.windows, file.importedAt);
  const Requirement req = requirement(config, file.srcName, cloud, remotes);
  const int64_t verified = static_cast<int64_t>(have.size());
  const int64_t copies = req.archiveCounts ? verified : verified - (holds("archive") ? 1 : 0);
  if (copies >= req.need) {
    out.totals.protectedCount += n;
  } else {
    for (const std::string& id : eligibleIds(config, file.srcName, cloud, remotes)) {
      if (!holds(id)) out.lacking[id] += n;
    }
  }
  out.totals.total += n;

  if (!file.listable || !file.destPath) return;
  for (size_t i = 0; i < config.mirrors.size(); ++i) {
    const auto& drive = config.mirrors[i];
    if (!holds(drive.id) && drive.accepts(file.srcName)) out.drivePending[i] += n;
  }
  if (cloud && !holds("gphotos") && CloudSync::admitsExtension(config.cloudExtensions, file.srcName)) {
    out.cloudQueued += n;
  }
  for (size_t i = 0; i < config.remotes.size(); ++i) {
    const auto& remote = config.remotes[i];
    if (holds(remote.id) || !remote.accepts(file.srcName)) continue;
    auto& counts = out.remotePending[i];
    counts.backlog += n;
    const auto& enabledAt = rules.remoteEnabledAt[i];
    if (enabledAt && file.importedAt && *file.importedAt >= *enabledAt) counts.pending += n;
  }
}

Census empty(const Config& config) {
  Census out;
  out.drivePending.assign(config.mirrors.size(), 0);
  out.remotePending.assign(config.remotes.size(), {});
  return out;
}

// Whether the files of import key `key` may fall on both sides of `threshold`:
// a full-length key that begins the longer threshold. Otherwise every import
// time with that key compares with the threshold as the key itself does.
bool splits(const std::string& key, const std::string& threshold) {
  return key.size() == ManifestCensus::importKeyLength && threshold.size() > key.size() &&
         threshold.compare(0, key.size(), key) == 0;
}

}  // namespace

Census census(const Manifest& manifest, const Config& config, const World& world) {
  if (!manifest.keepsCensus()) return scanCensus(manifest, config, world);
  const Rules rules(manifest, config, world);
  const auto thresholds = rules.thresholds();
  const std::optional<std::string> frontier = rules.scope ? rules.scope->frontier : std::nullopt;
  // Groups that the rule cannot tell apart are counted together and tallied
  // once: the rule reads an import key only as at-or-after each threshold,
  // and a capture day only as after the frontier or not. A library has a
  // group per import day and day folder, but few such classes.
  std::unordered_map<std::string, std::pair<Manifest::CopyStateRow, int64_t>> classes;
  std::set<std::string> splitKeys;
  std::string classKey;
  manifest.forEachCensusGroup([&](const Manifest::CensusGroup& group) {
    if (group.importKey &&
        std::any_of(thresholds.begin(), thresholds.end(),
                    [&](const std::string& t) { return splits(*group.importKey, t); })) {
      splitKeys.insert(*group.importKey);
      return;
    }
    classKey.assign(group.extension);
    classKey += '\0';
    classKey += group.hasDest ? 'd' : '-';
    classKey += group.listable ? 'l' : '-';
    if (!group.importKey) {
      classKey += 'n';
    } else {
      for (const auto& t : thresholds) classKey += *group.importKey >= t ? 'a' : 'b';
    }
    classKey += !group.captureDay ? 'n' : !frontier ? '-' : *group.captureDay > *frontier ? 'a' : 'b';
    classKey += group.verified;
    auto [at, added] = classes.try_emplace(classKey);
    at->second.second += group.files;
    if (!added) return;
    // A file standing for the class: the same extension, an import key and a
    // day folder that compare as each of theirs, and the same copies.
    Manifest::CopyStateRow& file = at->second.first;
    file.srcName = "x." + group.extension;
    file.importedAt = group.importKey;
    if (group.hasDest) file.destPath = group.captureDay ? "/" + *group.captureDay + "/x" : "x";
    file.listable = group.listable;
    ManifestCensus::splitIds(group.verified, file.verifiedAt);
  });
  Census out = empty(config);
  for (const auto& [_, counted] : classes) tally(out, rules, counted.first, counted.second);
  for (const auto& key : splitKeys) {
    manifest.forEachCopyState([&](const Manifest::CopyStateRow& one) { tally(out, rules, one, 1); }, key);
  }
  return out;
}

Census scanCensus(const Manifest& manifest, const Config& config, const World& world) {
  const Rules rules(manifest, config, world);
  Census out = empty(config);
  manifest.forEachCopyState([&](const Manifest::CopyStateRow& file) { tally(out, rules, file, 1); });
  return out;
}

}  // namespace qf::ProtectionModel
