#include "engine/core/world.h"

#include "engine/core/config.h"
#include "engine/core/disk_facts.h"
#include "engine/core/manifest.h"
#include "engine/core/mounted_cards.h"

namespace qf {

DriveIdentity::Evidence World::driveEvidence(const Config& config, const Manifest* manifest) {
  DriveIdentity::Evidence evidence;
  evidence.homes = {"/", config.archive};
  evidence.guarded = {{config.archive, "the archive folder"}};
  if (config.stateDir) {
    evidence.homes.push_back(*config.stateDir);
    evidence.guarded.push_back({*config.stateDir, "the state folder"});
  }
  for (const FolderSource& folder : config.folders) evidence.guarded.push_back({folder.root, "the watched folder"});
  for (const std::string& card : mountedCards(config.stateDir)) evidence.guarded.push_back({card, "the card"});
  if (manifest) {
    evidence.recorded = [manifest](const std::string& id) {
      std::vector<DriveIdentity::RecordedCopy> out;
      for (auto& copy : manifest->verifiedCopiesSample(id, DriveIdentity::sampleSize))
        out.push_back({std::move(copy.path), copy.size, std::move(copy.sha256)});
      return out;
    };
  }
  return evidence;
}

World World::take(const Config& config, const Manifest* manifest) {
  World taken;
  taken.drives =
      DriveIdentity::survey(config.mirrors, config.stateDir, liveDiskFacts(), driveEvidence(config, manifest));
  taken.remotes = config.remotes;
  if (config.stateDir) {
    taken.keys = RemoteSecrets::loadAll(*config.stateDir);
    taken.googleToken = GoogleToken::read(*config.stateDir);
  }
  return taken;
}

std::vector<MirrorSpec> World::connectedMirrors() const {
  std::vector<MirrorSpec> out;
  for (const auto& found : drives) {
    if (!found.away) out.push_back(found.mirror);
  }
  return out;
}

std::vector<MirrorSpec> World::readableMirrors() const { return connectedMirrors(); }

std::vector<RemoteSpec> World::connectedRemotes() const {
  std::vector<RemoteSpec> out;
  for (const auto& r : remotes) {
    if (keys.keys.count(r.id)) out.push_back(r);
  }
  return out;
}

std::optional<RemoteCredentials> World::remoteKeys(const std::string& id) const {
  const auto found = keys.keys.find(id);
  if (found == keys.keys.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> World::keysDamage() const { return keys.damage; }

std::vector<RemoteSpec> World::credentialedRemotes() const {
  // While the key file is damaged no remote is known to lack keys, so each
  // still counts towards what a file needs: the damage never eases a verdict.
  if (keys.damage) return remotes;
  return connectedRemotes();
}

bool World::googleTokenPresent() const { return googleToken.ok() || !googleToken.error().missing; }

}  // namespace qf
