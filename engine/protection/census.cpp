#include "engine/protection/census.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "engine/core/day_folder.h"
#include "engine/core/manifest_census.h"
#include "engine/offsite/cloud_sync.h"
#include "engine/protection/copy_rule.h"

namespace qf::ProtectionModel {

namespace {

// Counts `n` files that share `file`'s facts into `out`.
void tally(Census& out, const Rule& rule, const Manifest::CopyStateRow& file, int64_t n) {
  const Config& config = rule.config();
  const auto& have = file.verifiedAt;
  auto holds = [&](const std::string& id) { return std::find(have.begin(), have.end(), id) != have.end(); };

  const Need need = rule.need(file.srcName, file.importedAt, file.destPath);
  const bool cloud = need.cloud;
  if (rule.have(have, need.requirement) >= need.requirement.need) {
    out.totals.protectedCount += n;
  } else {
    // An eligible destination is in the settings, so a verified copy there
    // counts.
    for (const std::string& id : rule.eligibleIds(file.srcName, need)) {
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
    const auto& enabledAt = rule.remoteEnabledAt(i);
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

// The census of a file of an earlier version, from the groups its engine
// kept by import day and capture day.
Census olderCensus(const Manifest& manifest, const Config& config, const World& world) {
  const Rule rule(manifest, config, world);
  const auto thresholds = rule.thresholds();
  const std::optional<std::string>& frontier = rule.frontier();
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
  for (const auto& [_, counted] : classes) tally(out, rule, counted.first, counted.second);
  for (const auto& key : splitKeys) {
    manifest.forEachCopyState([&](const Manifest::CopyStateRow& one) { tally(out, rule, one, 1); }, key);
  }
  return out;
}

// The last day there is: after every frontier day but the last.
const char* const lastDay = "9999-12-31";

// A file standing for the files of `one`: the same extension, flags and
// copies, an import time at or after exactly `one.since` of `thresholds` and
// a day folder on the same side of `frontier` (which must be a day). Nothing
// when the class cannot be read so (the stored times changed under it).
std::optional<Manifest::CopyStateRow> standIn(const ManifestCensus::Class& one,
                                              const std::vector<std::string>& thresholds,
                                              const std::optional<std::string>& frontier) {
  Manifest::CopyStateRow file;
  file.srcName = "x." + one.extension;
  if (one.hasImport) {
    if (one.since < 0 || one.since > static_cast<int64_t>(thresholds.size())) return std::nullopt;
    // Below every start time, "" does; at or after the first k (ascending,
    // equal ones each), the k-th: below the next unless it is equal, and
    // then the count would have taken it too.
    file.importedAt = one.since == 0 ? std::string() : thresholds[one.since - 1];
  }
  if (one.hasDest) {
    std::string day;
    if (one.frontier == ManifestCensus::afterFrontier) {
      if (!frontier) return std::nullopt;
      day = lastDay;
    } else if (one.frontier == ManifestCensus::notAfterFrontier) {
      day = frontier.value_or(lastDay);
    } else if (one.frontier != ManifestCensus::noDay) {
      return std::nullopt;
    }
    file.destPath = day.empty() ? "x" : "/" + day + "/x";
  }
  file.listable = one.listable;
  ManifestCensus::splitIds(one.verified, file.verifiedAt);
  return file;
}

}  // namespace

Census census(const Manifest& manifest, const Config& config, const World& world) {
  if (!ManifestCensus::classesKept(manifest)) {
    return ManifestCensus::olderGroupsKept(manifest) ? olderCensus(manifest, config, world)
                                                     : scanCensus(manifest, config, world);
  }
  const Rule rule(manifest, config, world);
  const std::vector<std::string> thresholds = ManifestCensus::thresholds(manifest);
  // The classes compare day folders with the stored frontier whether cloud
  // sync is on or not; a frontier that is no day has no day to stand for
  // the files on either side of it, and the files are read one by one.
  const auto frontier = manifest.metaGet(CloudSync::frontierDateKey);
  if (frontier && !DayFolder::of("/" + *frontier + "/x")) return scanCensus(manifest, config, world);
  Census out = empty(config);
  bool readable = true;
  ManifestCensus::forEachClass(manifest, [&](const ManifestCensus::Class& one) {
    const auto file = standIn(one, thresholds, frontier);
    if (!file) {
      readable = false;
      return;
    }
    tally(out, rule, *file, one.files);
  });
  return readable ? out : scanCensus(manifest, config, world);
}

Census scanCensus(const Manifest& manifest, const Config& config, const World& world) {
  const Rule rule(manifest, config, world);
  Census out = empty(config);
  manifest.forEachCopyState([&](const Manifest::CopyStateRow& file) { tally(out, rule, file, 1); });
  return out;
}

}  // namespace qf::ProtectionModel
