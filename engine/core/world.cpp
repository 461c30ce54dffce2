#include "engine/core/world.h"

namespace qf {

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
