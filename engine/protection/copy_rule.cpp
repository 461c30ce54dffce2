/*
 * Decides whether a file has enough verified copies by combining settings, stored start times and
 * the manifest's rows. The constructor reads the cloud scope, remote windows and configured ids
 * once, so later answers share one snapshot of them. From there `need` turns a file's facts into a
 * requirement, `counts` filters single destinations against it, `have` tallies those that pass,
 * and `protects` compares the tally with the need. Copies and import facts are still read from the
 * manifest at each call.
 */
#include "engine/protection/copy_rule.h"

#include <algorithm>

#include "engine/core/manifest_lookups.h"
#include "engine/offsite/cloud_client.h"
#include "engine/offsite/remote_sync.h"

namespace qf::ProtectionModel {

Rule::Rule(const Manifest& manifest, const Config& config, const World& world)
    : config_(config), scope_(cloudScope(manifest, config)), windows_(remoteWindows(world, manifest)) {
  for (const auto& remote : config.remotes) {
    // Pushed even when no time is stored, so that index i here stays remote i of `config.remotes`,
    // as `remoteEnabledAt` relies on.
    remoteEnabledAt_.push_back(manifest.metaGet(RemoteSync::enabledAtKey(remote.id)));
    configured_.insert(remote.id);
  }
  for (const auto& drive : config.mirrors) configured_.insert(drive.id);
}

Need Rule::need(std::string_view name, const std::optional<std::string>& importedAt,
                const std::optional<std::string>& destPath, bool remotesRaise) const {
  Need out;
  out.cloud = cloudInScope(scope_, importedAt, destPath);
  if (remotesRaise) out.remotes = remotesInScope(windows_, importedAt);
  // Must come last: the requirement is worked out from the cloud flag and the remotes set above.
  out.requirement = requirement(config_, name, out.cloud, out.remotes);
  return out;
}

Need Rule::needOf(const Manifest& manifest, const std::string& key, std::string_view name,
                  bool remotesRaise) const {
  if (const auto facts = ManifestLookups::importFacts(manifest, key)) {
    return need(name, facts->importedAt, facts->destPath, remotesRaise);
  }
  // Without a row there is no import time to compare, so `remotes` stays empty whatever
  // `remotesRaise` says.
  Need out;
  out.cloud = scope_.has_value();
  out.requirement = requirement(config_, name, out.cloud, out.remotes);
  return out;
}

std::vector<std::string> Rule::eligibleIds(std::string_view name, const Need& need) const {
  return ProtectionModel::eligibleIds(config_, name, need.cloud, need.remotes);
}

// The archive and Google Photos are settled by policy and sync setting before `configured_` is
// asked, which holds only drive and remote ids.
bool Rule::counts(const std::string& destId, const Requirement& requirement) const {
  if (destId == "archive") return requirement.archiveCounts;
  if (destId == CloudClient::destId) return config_.cloudSync;
  return configured_.count(destId) > 0;
}

bool Rule::counts(const std::string& destId, const Requirement& requirement,
                  const std::vector<std::string>& away) const {
  return counts(destId, requirement) && std::find(away.begin(), away.end(), destId) == away.end();
}

int64_t Rule::have(const std::vector<std::string>& verified, const Requirement& requirement,
                   const std::vector<std::string>& away) const {
  // With verified copies at "archive" and "d", an archive that counts and "d" configured, this
  // gives 2; with "d" in `away` it gives 1.
  return std::count_if(verified.begin(), verified.end(),
                       [&](const std::string& id) { return counts(id, requirement, away); });
}

int64_t Rule::have(const Manifest& manifest, const std::string& key, const Requirement& requirement,
                   const std::vector<std::string>& away) const {
  return have(manifest.verifiedDestinations(key), requirement, away);
}

bool Rule::protects(const Manifest& manifest, const std::string& key, std::string_view name,
                    const std::vector<std::string>& away, bool remotesRaise) const {
  // A file the manifest does not know has no copy that could count.
  const auto facts = ManifestLookups::importFacts(manifest, key);
  if (!facts) return false;
  // Nor does one whose source a read found holding other bytes than the
  // copies: they hold what a wrong read gave.
  if (manifest.sourceDiffers(key)) return false;
  const Requirement req = need(name, facts->importedAt, facts->destPath, remotesRaise).requirement;
  // A need of 0 is met by no copies at all, so only the early returns above refuse such a file.
  return have(manifest, key, req, away) >= req.need;
}

// The times come unsorted and may repeat, since a remote's window and its stored time are both
// added.
std::vector<std::string> Rule::thresholds() const {
  std::vector<std::string> out;
  if (scope_ && scope_->since) out.push_back(*scope_->since);
  for (const auto& w : windows_) out.push_back(w.enabledAt);
  for (const auto& at : remoteEnabledAt_) {
    if (at) out.push_back(*at);
  }
  return out;
}

const std::optional<std::string>& Rule::frontier() const {
  // Static because a reference is returned: a local empty value would dangle.
  static const std::optional<std::string> none;
  return scope_ ? scope_->frontier : none;
}

}  // namespace qf::ProtectionModel
