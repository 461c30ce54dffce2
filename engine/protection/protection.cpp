/*
 * Works out how many verified copies a file needs and which destinations ask for one. The cloud
 * scope and remote windows are read from the manifest once, then tested against each file's import
 * time and archive path. Those results go to forEachEligible, whose single walk feeds both the
 * count and the id list, so the two cannot disagree. The count is then capped by the required
 * copies to give the need.
 */
#include "engine/protection/protection.h"

#include <algorithm>

#include "engine/core/file_io.h"
#include "engine/offsite/cloud_client.h"
#include "engine/offsite/cloud_sync.h"
#include "engine/offsite/remote_sync.h"

namespace qf::ProtectionModel {

std::optional<CloudScope> cloudScope(const Manifest& manifest, const Config& config) {
  if (!config.cloudSync) return std::nullopt;
  return CloudScope{manifest.metaGet(CloudSync::enabledAtKey),
                    manifest.metaGet(CloudSync::frontierDateKey)};
}

bool cloudInScope(const std::optional<CloudScope>& scope,
                  const std::optional<std::string>& importedAt,
                  const std::optional<std::string>& destPath) {
  return scope && CloudSync::inScope(scope->since, scope->frontier, importedAt, destPath.value_or(""));
}

std::vector<RemoteWindow> remoteWindows(const World& world, const Manifest& manifest) {
  std::vector<RemoteWindow> out;
  for (const auto& remote : world.credentialedRemotes()) {
    if (!remote.required) continue;
    auto enabledAt = manifest.metaGet(RemoteSync::enabledAtKey(remote.id));
    // Without a recorded time there is nothing to compare an import with, so the remote is left
    // out for every file.
    if (!enabledAt) continue;
    out.push_back({remote, *enabledAt});
  }
  return out;
}

std::vector<RemoteSpec> remotesInScope(const std::vector<RemoteWindow>& windows,
                                       const std::optional<std::string>& importedAt) {
  std::vector<RemoteSpec> out;
  if (!importedAt) return out;
  for (const auto& w : windows) {
    // Text order matches time order only while both stamps share one fixed-width layout.
    if (w.enabledAt <= *importedAt) out.push_back(w.remote);
  }
  return out;
}

std::vector<RemoteSpec> remotesInScope(const World& world, const Manifest& manifest,
                                       const std::optional<std::string>& importedAt) {
  // Tested before the windows are built, so a file without an import time costs no meta reads.
  if (!importedAt) return {};
  return remotesInScope(remoteWindows(world, manifest), importedAt);
}

namespace {

// Hands `each` the id of every destination that must hold a copy of `name`
// (see eligibleDestinations); counting through it allocates nothing.
template <class Each>
void forEachEligible(const Config& config, std::string_view name, bool cloudInScope,
                     const std::vector<RemoteSpec>& inScopeRemotes, Each each) {
  for (const auto& mirror : config.mirrors) {
    if (mirror.required && mirror.accepts(name)) each(mirror.id);
  }
  if (config.cloudSync && cloudInScope &&
      CloudSync::admitsExtension(config.cloudExtensions, name)) {
    each(std::string(CloudClient::destId));
  }
  // The list is taken as already narrowed by scope; only the extension is tested here.
  for (const auto& remote : inScopeRemotes) {
    if (remote.accepts(name)) each(remote.id);
  }
}

}  // namespace

std::vector<std::string> eligibleIds(const Config& config, std::string_view name,
                                     bool cloudInScope,
                                     const std::vector<RemoteSpec>& inScopeRemotes) {
  std::vector<std::string> ids;
  forEachEligible(config, name, cloudInScope, inScopeRemotes,
                  [&ids](const std::string& id) { ids.push_back(id); });
  return ids;
}

int64_t eligibleDestinations(const Config& config, std::string_view name, bool cloudInScope,
                             const std::vector<RemoteSpec>& inScopeRemotes) {
  int64_t e = 0;
  forEachEligible(config, name, cloudInScope, inScopeRemotes, [&e](const std::string&) { ++e; });
  return e;
}

Requirement requirement(const Config& config, std::string_view name, bool cloudInScope,
                        const std::vector<RemoteSpec>& inScopeRemotes) {
  const int64_t e = eligibleDestinations(config, name, cloudInScope, inScopeRemotes);
  // With E = 2 and 3 required copies, active staging needs min(2, 3) = 2 outside the archive. When
  // E is 0 this branch is skipped, because a need of 1 with the archive left out could not be met
  // by any destination.
  if (config.stagingActive() && e > 0) {
    return {std::max<int64_t>(1, std::min(e, config.requiredCopies)), false};
  }
  return {std::max<int64_t>(1, std::min(e + 1, config.requiredCopies)), true};
}

int64_t eligibleRequired(const Config& config, std::string_view name, bool cloudInScope,
                         const std::vector<RemoteSpec>& inScopeRemotes) {
  const int64_t e = eligibleDestinations(config, name, cloudInScope, inScopeRemotes);
  // Ignores staging: E = 2 with 3 required copies gives 3, where requirement under staging gives
  // 2.
  return std::max<int64_t>(1, std::min(e + 1, config.requiredCopies));
}

std::vector<std::string> awayDrives(const Config& config, const std::vector<MirrorSpec>& connected) {
  std::vector<std::string> away;
  for (const auto& mirror : config.mirrors) {
    // Matched by id alone. Convenience drives are listed too, unlike in forEachEligible.
    if (std::none_of(connected.begin(), connected.end(),
                     [&](const MirrorSpec& m) { return m.id == mirror.id; }))
      away.push_back(mirror.id);
  }
  return away;
}

}  // namespace qf::ProtectionModel
