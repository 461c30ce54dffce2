#include "engine/devices/trusted_cards.h"

#include <algorithm>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/placement.h"
#include "engine/core/source_route.h"
#include "engine/devices/disk_info.h"
#include "engine/devices/trust_files.h"
#include "engine/platform/volumes.h"

namespace qf::Trust {
namespace {

std::optional<std::string> text(const json::Value& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

TrustedCard parseCard(const json::Value& entry) {
  return TrustedCard{text(entry, "uuid"), text(entry, "name"), text(entry, "match"),
                     sourceAlbum(entry)};
}

bool keyMatches(const json::Value& entry, const std::string& key) {
  return text(entry, "uuid") == key || text(entry, "name") == key;
}

std::optional<std::string> lookUpUuid(const std::string& volume, const VolumeUuidLookup& uuidOf) {
  return uuidOf ? uuidOf(volume) : DiskInfo::volumeUUID(volume);
}

}  // namespace

const std::set<std::string>& genericVolumeNames() {
  static const std::set<std::string> names = {"Untitled", "UNTITLED", "NO NAME", "NONAME", "boot"};
  return names;
}

std::vector<std::string> findCards() {
  std::vector<std::string> found;
  for (const std::string& volume : platform::Volumes::mounted()) {
    if (fileio::isDirectory(fileio::join(volume, "DCIM"))) found.push_back(volume);
  }
  std::stable_sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return fileio::lastComponent(a) < fileio::lastComponent(b);
  });
  return found;
}

std::vector<TrustedCard> cards(const std::string& stateDir) {
  std::vector<TrustedCard> out;
  for (const auto& entry : readList(stateDir, cardsFile)) out.push_back(parseCard(entry));
  return out;
}

CardIdentity cardIdentity(const std::string& volume, const VolumeUuidLookup& uuidOf) {
  return CardIdentity{lookUpUuid(volume, uuidOf), fileio::lastComponent(volume)};
}

std::optional<TrustedCard> trustedEntry(const std::vector<TrustedCard>& list,
                                        const std::optional<std::string>& uuid,
                                        const std::string& name) {
  for (const TrustedCard& card : list) {
    bool recognised = card.match == "name" ? card.name == name
                                           : (uuid && card.uuid && *uuid == *card.uuid);
    if (recognised) return card;
  }
  return std::nullopt;
}

bool isTrusted(const std::vector<TrustedCard>& list, const std::optional<std::string>& uuid,
               const std::string& name) {
  return trustedEntry(list, uuid, name).has_value();
}

TrustOutcome trustVolumes(const std::string& stateDir, const std::vector<std::string>& volumes,
                          bool byName, const VolumeUuidLookup& uuidOf) {
  json::Value list = readList(stateDir, cardsFile);
  std::vector<TrustedCard> before;
  for (const auto& entry : list) before.push_back(parseCard(entry));
  const std::string added = Importer::isoTimestamp(now());

  TrustOutcome out;
  for (const std::string& volume : volumes) {
    CardIdentity id = cardIdentity(volume, uuidOf);
    if (isTrusted(before, id.uuid, id.name)) {
      out.messages.push_back("already trusted: " + volume);
      continue;
    }
    const bool matchByName = byName || !id.uuid;
    if (!byName && !id.uuid) {
      out.messages.push_back("WARNING: " + volume + " has no volume UUID; trusting by name");
    }
    if (matchByName && genericVolumeNames().count(id.name)) {
      out.messages.push_back("WARNING: '" + id.name +
                             "' is a generic volume name — any card named '" + id.name +
                             "' will be trusted");
    }
    json::Value entry = json::Value::object();
    entry["uuid"] = id.uuid ? json::Value(*id.uuid) : json::Value(nullptr);
    entry["name"] = id.name;
    entry["match"] = matchByName ? "name" : "uuid";
    entry["added"] = added;
    list.push_back(std::move(entry));
    out.newly.push_back(volume);
    out.messages.push_back(matchByName
                               ? "trusted " + volume + " (match by name)"
                               : "trusted " + volume +
                                     " (match by uuid, re-trust needed after in-camera reformat)");
  }
  saveList(stateDir, cardsFile, list);
  return out;
}

std::optional<CardKeys> setCardAlbum(const std::string& stateDir, const std::string& key,
                                     const std::optional<std::string>& album) {
  json::Value list = readList(stateDir, cardsFile);
  for (auto& entry : list) {
    if (!keyMatches(entry, key)) continue;
    entry.erase("album");
    if (album) {
      entry["destination"] = {{"service", "gphotos"}, {"album", *album}};
    } else {
      entry.erase("destination");
    }
    CardKeys keys{text(entry, "uuid"), text(entry, "name")};
    saveList(stateDir, cardsFile, list);
    return keys;
  }
  return std::nullopt;
}

int untrustCard(const std::string& stateDir, const std::string& key) {
  json::Value list = readList(stateDir, cardsFile);
  json::Value kept = json::Value::array();
  int dropped = 0;
  for (auto& entry : list) {
    if (keyMatches(entry, key)) {
      ++dropped;
    } else {
      kept.push_back(std::move(entry));
    }
  }
  if (dropped > 0) saveList(stateDir, cardsFile, kept);
  return dropped;
}

}  // namespace qf::Trust
