/*
 * Rebuilds a card's stored verdict after a clear that kept files. The listed files go through the
 * protection rule to a safety result, the kept number is added, and the JSON form is stored under
 * a key made from the volume's UUID and folder name.
 */
#include "engine/runs/clear_verdict.h"

#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "engine/devices/disk_info.h"
#include "engine/protection/card_safety.h"
#include "engine/protection/card_verdict.h"
#include "engine/runs/card_steps.h"

namespace qf::Runner {

void storeClearVerdict(StateFiles& state, Manifest& manifest, const Config& config, const World& world,
                       const std::string& cardPath, const std::vector<std::pair<CameraFileEntry, std::string>>& files,
                       int64_t kept) {
  if (kept < 1 || !isCard(cardPath)) return;
  std::vector<ProtectionModel::CardFile> list;
  for (const auto& [entry, key] : files) {
    ProtectionModel::CardFile file{key, entry.name};
    // An entry without a modification time goes in with its key and name only, since the listed
    // facts need both size and time.
    if (entry.mtime) file.listed = ProtectionModel::ListedFacts{entry.size, *entry.mtime};
    list.push_back(std::move(file));
  }
  const ProtectionModel::Rule rule(manifest, config, world);
  auto safety = ProtectionModel::cardSafety(manifest, list, rule,
                                            ProtectionModel::awayDrives(config, world.connectedMirrors()));
  // Set before json() is called, so that the number reaches the stored verdict.
  safety.keptByClear = kept;
  json::Value verdict = safety.json();
  verdict["checked_at"] = localtime::isoTimestamp(now());
  verdict["card"] = fileio::lastComponent(cardPath);
  const std::string key = CardVerdict::cardKey(DiskInfo::volumeUUID(cardPath), fileio::lastComponent(cardPath));
  if (auto stored = CardVerdict::store(manifest, key, list, 0, verdict); !stored)
    state.log("WARNING: the verdict on " + cardPath + " could not be stored: " + stored.error().describe());
}

}  // namespace qf::Runner
