// The picture of the world a command takes at its start (World::take and
// the evidence its drives are judged by). It lives with the devices because
// it keeps every drive clear of the cards mounted now, which only this layer
// knows; the picture itself (engine/core/world.h) is a plain value below.
#include "engine/core/world.h"

#include "engine/core/config.h"
#include "engine/core/disk_facts.h"
#include "engine/core/manifest.h"
#include "engine/devices/trusted_cards.h"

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
  for (const std::string& card : Trust::mountedCards(config.stateDir)) evidence.guarded.push_back({card, "the card"});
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

}  // namespace qf
