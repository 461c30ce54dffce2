#include "engine/protection/card_verdict.h"

#include "engine/protection/copy_rule.h"

namespace qf::CardVerdict {
namespace {

// Takes a "listed" entry, [size, modification time in microseconds, differs],
// into `file`; any other entry leaves it without listed facts.
void listedFacts(const json::Value& entry, ProtectionModel::CardFile& file) {
  if (!entry.is_array() || entry.size() != 3 || !entry[0].is_number_integer() ||
      !entry[1].is_number_integer() || !entry[2].is_boolean())
    return;
  file.listed = ProtectionModel::ListedFacts{entry[0].get<int64_t>(), Date(std::chrono::microseconds(entry[1].get<int64_t>()))};
  file.differs = entry[2].get<bool>();
}

}  // namespace

void remember(Manifest& manifest, const std::string& uuid,
              const std::vector<ProtectionModel::CardFile>& files, int64_t notImported) {
  json::Value keys = json::Value::array();
  json::Value listed = json::Value::array();
  bool anyListed = false;
  for (const auto& f : files) {
    anyListed = anyListed || f.listed.has_value();
    keys.push_back(json::Value::array({f.key, f.name}));
    if (f.listed)
      listed.push_back(json::Value::array({f.listed->size, f.listed->mtime.time_since_epoch().count(), f.differs}));
    else
      listed.push_back(nullptr);
  }
  json::Value doc = json::Value::object();
  doc["keys"] = std::move(keys);
  doc["not_imported"] = notImported;
  if (anyListed) doc["listed"] = std::move(listed);
  (void)manifest.metaSet(keysPrefix + uuid, json::compact(doc));
}

std::optional<json::Value> current(const Manifest& manifest, const Config& config,
                                   const World& world, const std::string& uuid) {
  auto stored = manifest.metaGet(keysPrefix + uuid);
  if (!stored) return std::nullopt;
  const json::Value doc = json::parse(*stored);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto keys = doc.find("keys");
  if (keys == doc.end() || !keys->is_array()) return std::nullopt;

  const auto listed = doc.find("listed");
  const bool hasListed = listed != doc.end() && listed->is_array() && listed->size() == keys->size();
  std::vector<ProtectionModel::CardFile> files;
  for (size_t i = 0; i < keys->size(); ++i) {
    const json::Value& inner = (*keys)[i];
    if (!inner.is_array()) return std::nullopt;
    for (const auto& text : inner) {
      if (!text.is_string()) return std::nullopt;
    }
    if (inner.size() != 2) continue;
    ProtectionModel::CardFile file{inner[0].get<std::string>(), inner[1].get<std::string>()};
    if (hasListed) listedFacts((*listed)[i], file);
    files.push_back(std::move(file));
  }

  // As the run judges, copies on a drive that is not connected now do not
  // count (the run also stats the copies on the connected drives; this
  // reader leaves that to the next run).
  auto safety =
      ProtectionModel::cardSafety(manifest, files, config, world,
                                  ProtectionModel::awayDrives(config, world.connectedMirrors()));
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
