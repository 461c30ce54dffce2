#include "engine/core/config.h"

#include <stdexcept>

#include "engine/core/file_io.h"
#include "engine/core/manifest.h"
#include "engine/core/real_path.h"
#include "engine/core/remote_secrets.h"

namespace qf {
namespace {

// The path with its symbolic links resolved; the path as given (without
// trailing slashes) when it cannot be resolved, for instance when it is gone.
std::string resolved(const std::string& path) {
  if (auto real = RealPath::of(path)) return real.value();
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

Config::Config(std::string archivePath) : archive(std::move(archivePath)) {}

MediaRules Config::media() const {
  return MediaRules::withSettings(extraExtensions, ignoreExtensions, extraSkipDirs);
}

std::optional<std::string> Config::stagingBlocked() const {
  if (archiveMode != "staging") return std::nullopt;
  if (requiredCopies <= 0) return std::string("required_copies must be at least 1");
  for (const auto& m : mirrors) {
    if (m.required) return std::nullopt;
  }
  if (cloudSync) return std::nullopt;
  for (const auto& r : remotes) {
    if (r.required) return std::nullopt;
  }
  return std::string("no backup drive, Google Photos or offsite backup counts toward safe to format");
}

bool Config::stagingActive() const { return archiveMode == "staging" && !stagingBlocked(); }

void Config::takeWorld(const Manifest* manifest) {
  auto taken = std::make_shared<World>();
  DriveIdentity::Evidence evidence;
  evidence.homes = {"/", archive};
  if (stateDir) evidence.homes.push_back(*stateDir);
  if (manifest) {
    evidence.recorded = [manifest](const std::string& id) {
      std::vector<DriveIdentity::RecordedCopy> out;
      for (auto& copy : manifest->verifiedCopiesSample(id, DriveIdentity::sampleSize))
        out.push_back({std::move(copy.path), copy.size});
      return out;
    };
  }
  taken->drives = DriveIdentity::survey(mirrors, stateDir, liveDiskFacts(), evidence);
  if (stateDir) {
    taken->keys = RemoteSecrets::loadAll(*stateDir);
    taken->googleToken = GoogleToken::read(*stateDir);
  }
  world = std::move(taken);
}

const World& Config::picture() const {
  if (!world) throw std::logic_error("the drives and keys were asked for before the command took its picture");
  return *world;
}

std::vector<DriveIdentity::Found> Config::foundMirrors() const { return picture().drives; }

std::vector<MirrorSpec> Config::connectedMirrors() const {
  std::vector<MirrorSpec> out;
  for (const auto& found : picture().drives) {
    if (!found.away) out.push_back(found.mirror);
  }
  return out;
}

std::vector<MirrorSpec> Config::readableMirrors() const { return connectedMirrors(); }

std::vector<RemoteSpec> Config::connectedRemotes() const {
  std::vector<RemoteSpec> out;
  if (!stateDir) return out;
  const RemoteSecrets::Store& store = picture().keys;
  for (const auto& r : remotes) {
    if (store.keys.count(r.id)) out.push_back(r);
  }
  return out;
}

std::optional<RemoteCredentials> Config::remoteKeys(const std::string& id) const {
  if (!stateDir) return std::nullopt;
  const RemoteSecrets::Store& store = picture().keys;
  const auto found = store.keys.find(id);
  if (found == store.keys.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> Config::keysDamage() const {
  if (!stateDir) return std::nullopt;
  return picture().keys.damage;
}

std::vector<RemoteSpec> Config::credentialedRemotes() const {
  // While the key file is damaged no remote is known to lack keys, so each
  // still counts towards what a file needs: the damage never eases a verdict.
  if (keysDamage()) return remotes;
  return connectedRemotes();
}

bool Config::folderExcluded(const std::string& folder) const {
  std::string path = resolved(folder);
  std::vector<std::string> guarded{resolved(archive)};
  if (stateDir) guarded.push_back(resolved(*stateDir));
  for (const auto& m : mirrors) guarded.push_back(resolved(m.root));
  for (const auto& g : guarded) {
    if (RealPath::within(path, g) || RealPath::within(g, path)) return true;
  }
  return false;
}

std::vector<FolderSource> Config::connectedFolders() const {
  std::vector<FolderSource> out;
  for (const auto& f : folders) {
    if (fileio::isDirectory(f.root) && !folderExcluded(f.root)) out.push_back(f);
  }
  return out;
}

}  // namespace qf
