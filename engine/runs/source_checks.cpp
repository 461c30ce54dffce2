#include "engine/runs/source_checks.h"

#include <map>

#include "engine/protection/source_state.h"

namespace qf::Runner {

std::optional<std::string> whyKept(const Manifest& manifest, const std::string& key, int64_t size,
                                   const std::optional<Date>& mtime) {
  using ProtectionModel::SourceState;
  switch (ProtectionModel::sourceState(manifest, key, size, mtime)) {
    case SourceState::asProven:
      return std::nullopt;
    case SourceState::changed:
      return "it changed since it was imported";
    case SourceState::timeUnknown:
      return "its modification time cannot be read";
    case SourceState::unrecorded:
      break;
  }
  return "nothing was recorded of it when it was imported";
}

std::vector<CameraFileEntry> stillAsImported(
    StateFiles& state, const Manifest& manifest, CameraSource& source,
    const std::vector<std::pair<CameraFileEntry, std::string>>& candidates, int64_t& kept) {
  std::vector<CameraFileEntry> out;
  if (candidates.empty()) return out;
  auto listed = source.listFiles();
  if (!listed.ok()) {
    state.log("ERROR listing " + source.model() + ": " + listed.error().describe());
    kept += static_cast<int64_t>(candidates.size());
    return out;
  }
  std::map<std::string, const CameraFileEntry*> now;
  for (const auto& e : listed.value()) now.emplace(e.folder + "/" + e.name, &e);
  for (const auto& [entry, key] : candidates) {
    auto found = now.find(entry.folder + "/" + entry.name);
    if (found == now.end()) continue;
    const CameraFileEntry& e = *found->second;
    if (auto why = whyKept(manifest, key, e.size, e.mtime)) {
      state.log("kept " + e.name + ": " + *why);
      ++kept;
      continue;
    }
    out.push_back(e);
  }
  return out;
}

}  // namespace qf::Runner
