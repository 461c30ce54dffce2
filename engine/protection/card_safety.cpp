#include "engine/protection/card_safety.h"

#include <algorithm>

#include "engine/core/manifest_lookups.h"
#include "engine/library/library_marks.h"
#include "engine/protection/shortfall.h"
#include "engine/protection/protection.h"
#include "engine/protection/source_state.h"

namespace qf::ProtectionModel {

namespace {

void addLack(std::vector<Lack>& lacks, const std::string& id, const std::string& key) {
  for (Lack& l : lacks) {
    if (l.destId == id) {
      l.keys.push_back(key);
      return;
    }
  }
  lacks.push_back({id, {key}});
}

void sortLacks(std::vector<Lack>& lacks, const Config& config) {
  std::stable_sort(lacks.begin(), lacks.end(), [&](const Lack& a, const Lack& b) {
    return destinationRank(config, a.destId) < destinationRank(config, b.destId);
  });
}

// Why the file is not the one its copies hold; null when it may be.
const char* notAsImported(const Manifest& manifest, const CardFile& file) {
  if (file.differs) return differsReason;
  if (!file.listed) return nullptr;
  const auto state = sourceState(manifest, file.key, file.listed->size, file.listed->mtime);
  return state == SourceState::changed ? changedReason : nullptr;
}

}  // namespace

bool CardSafety::safe() const { return files > 0 && unprotected.empty() && notImported == 0; }

json::Value CardSafety::json() const {
  json::Value out = json::Value::object();
  out["safe"] = safe();
  out["files"] = files;
  out["unprotected"] = static_cast<int64_t>(unprotected.size());
  out["not_imported"] = notImported;
  if (fewestCopies) out["copies"] = *fewestCopies;
  return out;
}

CardSafety cardSafety(const Manifest& manifest, const std::vector<CardFile>& files,
                      const Config& config, const World& world,
                      const std::vector<std::string>& away) {
  CardSafety result;
  result.files = static_cast<int64_t>(files.size());
  const auto scope = cloudScope(manifest, config);
  const auto windows = remoteWindows(world, manifest);

  for (const auto& file : files) {
    const auto marks = LibraryMarks::state(manifest, file.key);
    if (marks == LibraryMarks::State::deleted || marks == LibraryMarks::State::removed) continue;

    if (const auto why = notAsImported(manifest, file)) {
      result.unprotected.push_back(file.name);
      result.notAsImported.emplace_back(file.name, why);
      result.fewestCopies = 0;
      continue;
    }

    bool inCloud = scope.has_value();
    std::vector<RemoteSpec> remotes;
    if (const auto facts = ManifestLookups::importFacts(manifest, file.key)) {
      inCloud = cloudInScope(scope, facts->importedAt, facts->destPath);
      remotes = remotesInScope(windows, facts->importedAt);
    }

    const Requirement req = requirement(config, file.name, inCloud, remotes);
    const int64_t have = countedCopies(manifest, file.key, req.archiveCounts, away);
    if (have < req.need) {
      result.unprotected.push_back(file.name);
      const auto held = manifest.verifiedDestinations(file.key);
      for (const std::string& id : eligibleIds(config, file.name, inCloud, remotes)) {
        const bool counted = std::find(held.begin(), held.end(), id) != held.end() &&
                             std::find(away.begin(), away.end(), id) == away.end();
        if (!counted) addLack(result.lacking, id, file.key);
      }
    }

    const int64_t everywhere =
        req.archiveCounts ? have : countedCopies(manifest, file.key, true, away);
    result.fewestCopies =
        result.fewestCopies ? std::min(*result.fewestCopies, everywhere) : everywhere;
  }
  sortLacks(result.lacking, config);
  return result;
}

}  // namespace qf::ProtectionModel
