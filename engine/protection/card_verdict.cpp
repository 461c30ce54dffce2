#include "engine/protection/card_verdict.h"

#include "engine/protection/protection.h"

namespace qf::CardVerdict {

void remember(Manifest& manifest, const std::string& uuid,
              const std::vector<ProtectionModel::CardFile>& files, int64_t notImported) {
  json::Value keys = json::Value::array();
  for (const auto& f : files) keys.push_back(json::Value::array({f.key, f.name}));
  json::Value doc = json::Value::object();
  doc["keys"] = std::move(keys);
  doc["not_imported"] = notImported;
  (void)manifest.metaSet(keysPrefix + uuid, json::compact(doc));
}

std::optional<json::Value> current(const Manifest& manifest, const Config& config,
                                   const std::string& uuid) {
  auto stored = manifest.metaGet(keysPrefix + uuid);
  if (!stored) return std::nullopt;
  const json::Value doc = json::parse(*stored);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto keys = doc.find("keys");
  if (keys == doc.end() || !keys->is_array()) return std::nullopt;

  std::vector<ProtectionModel::CardFile> files;
  for (const auto& inner : *keys) {
    if (!inner.is_array()) return std::nullopt;
    for (const auto& text : inner) {
      if (!text.is_string()) return std::nullopt;
    }
    if (inner.size() == 2) {
      files.push_back({inner[0].get<std::string>(), inner[1].get<std::string>()});
    }
  }

  // As the run judges, copies on a drive that is not connected now do not
  // count (the run also stats the copies on the connected drives; this
  // reader leaves that to the next run).
  auto safety = ProtectionModel::cardSafety(
      manifest, files, config, ProtectionModel::awayDrives(config, config.connectedMirrors(&manifest)));
  auto notImported = doc.find("not_imported");
  if (notImported != doc.end() && notImported->is_number_integer()) {
    safety.notImported = notImported->get<int64_t>();
  }
  json::Value out = safety.json();

  if (auto verdict = manifest.metaGet(safetyPrefix + uuid)) {
    const json::Value parsed = json::parse(*verdict);
    if (!parsed.is_discarded() && parsed.is_object()) {
      if (auto at = parsed.find("checked_at"); at != parsed.end()) out["checked_at"] = *at;
    }
  }
  return out;
}

}  // namespace qf::CardVerdict
