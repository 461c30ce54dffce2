/*
 * Works out answers from the settings a Config already holds: the media rules, whether staging may
 * run, and which watched folders can be used now. Nothing is cached, so connectedFolders, which
 * filters through folderExcluded, looks at the disk again on each call.
 */
#include "engine/core/config.h"

#include "engine/core/file_io.h"
#include "engine/core/real_path.h"

namespace qf {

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

// stagingBlocked also gives nothing in any mode other than "staging", so its answer alone does not
// mean that staging runs; the mode has to be tested here too.
bool Config::stagingActive() const { return archiveMode == "staging" && !stagingBlocked(); }

bool Config::folderExcluded(const std::string& folder) const {
  std::vector<std::string> guarded{archive};
  if (stateDir) guarded.push_back(*stateDir);
  for (const auto& m : mirrors) guarded.push_back(m.root);
  for (const auto& g : guarded) {
    if (RealPath::overlap(folder, g)) return true;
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
