/*
 * Finds memory cards among the mounted volumes and keeps the list of those the user trusts in
 * "cards.json". A volume becomes a card identity, its UUID and last path component, which is
 * compared with the parsed entries; the order of entries matters because the first that recognises
 * the card wins. Changes are made on the raw JSON list and not on the parsed cards, which lack
 * keys such as "added" that a rewrite must keep. A DCIM folder marks a volume as a card whether it
 * is trusted or not.
 */
#include "engine/devices/trusted_cards.h"

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/source_route.h"
#include "engine/devices/disk_info.h"
#include "engine/devices/trust_files.h"
#include "engine/platform/volumes.h"

namespace qf::Trust {
namespace {

TrustedCard parseCard(const json::Value& entry) {
  return TrustedCard{textMember(entry, "uuid"), textMember(entry, "name"), textMember(entry, "match"),
                     sourceAlbum(entry)};
}

// The key is tried against both texts whatever the entry's "match" says, so a name also selects a
// card that is recognised by UUID.
bool keyMatches(const json::Value& entry, const std::string& key) {
  return textMember(entry, "uuid") == key || textMember(entry, "name") == key;
}

// A volume holds the photos of a camera: a folder (not a file) "DCIM".
bool holdsDcim(const std::string& volume) { return fileio::isDirectory(fileio::join(volume, "DCIM")); }

std::optional<std::string> lookUpUuid(const std::string& volume, const VolumeUuidLookup& uuidOf) {
  // An empty std::function tests false, which is how the default argument `{}` leads to DiskInfo.
  return uuidOf ? uuidOf(volume) : DiskInfo::volumeUUID(volume);
}

}  // namespace

const std::set<std::string>& genericVolumeNames() {
  static const std::set<std::string> names = {"Untitled", "UNTITLED", "NO NAME", "NONAME", "boot"};
  return names;
}

std::vector<std::string> findCards() {
  std::vector<std::string> found;
  // mounted() comes sorted by last path component; filtering keeps the order.
  for (const std::string& volume : platform::Volumes::mounted()) {
    if (holdsDcim(volume)) found.push_back(volume);
  }
  return found;
}

std::string noCardLine(std::string_view opening, const platform::Volumes::Places& places) {
  // The first unmounted folder with a DCIM folder settles the message; later ones are not
  // mentioned.
  for (const std::string& folder : platform::Volumes::unmountedFolders(places)) {
    if (fileio::isDirectory(fileio::join(folder, "DCIM")))
      return std::string(opening) + ": " + folder +
             " holds a DCIM folder but is not a mount point \xE2\x80\x94 a card must be mounted to be found";
  }
  return std::string(opening) + " (no " + platform::Volumes::rootsText(places) + " with a DCIM folder)";
}

std::string noCardLine(std::string_view opening) { return noCardLine(opening, platform::Volumes::current()); }

std::vector<TrustedCard> cards(const std::string& stateDir) {
  std::vector<TrustedCard> out;
  for (const auto& entry : readList(stateDir, cardsFile)) out.push_back(parseCard(entry));
  return out;
}

CardIdentity cardIdentity(const std::string& volume, const VolumeUuidLookup& uuidOf) {
  return CardIdentity{lookUpUuid(volume, uuidOf), fileio::lastComponent(volume)};
}

std::string uuidText(const std::optional<std::string>& uuid) {
  return uuid ? "uuid=" + *uuid : "no volume UUID";
}

std::optional<TrustedCard> trustedEntry(const std::vector<TrustedCard>& list,
                                        const std::optional<std::string>& uuid,
                                        const std::string& name) {
  for (const TrustedCard& card : list) {
    // Anything but the text "name", including an absent match, means recognition by UUID. Both
    // UUIDs must be present, as two absent optionals would otherwise compare equal and every card
    // without a UUID would match such an entry.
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
  // This snapshot is not extended in the loop, so a volume given twice in one call is appended
  // twice, unlike a model in trustCameras.
  std::vector<TrustedCard> before;
  for (const auto& entry : list) before.push_back(parseCard(entry));
  const std::string added = localtime::isoTimestamp(now());

  TrustOutcome out;
  for (const std::string& volume : volumes) {
    CardIdentity id = cardIdentity(volume, uuidOf);
    if (isTrusted(before, id.uuid, id.name)) {
      out.messages.push_back("already trusted: " + volume);
      continue;
    }
    // Without a UUID the name is the only way left to recognise the card. The first warning is for
    // that fallback alone: a caller who asked for byName does not get it.
    const bool matchByName = byName || !id.uuid;
    if (!byName && !id.uuid) {
      out.messages.push_back("WARNING: " + volume + " has no volume UUID; trusting by name");
    }
    // Generic names matter only for a name match; "NO NAME" trusted by UUID gives no warning.
    if (matchByName && genericVolumeNames().count(id.name)) {
      out.messages.push_back("WARNING: '" + id.name +
                             "' is a generic volume name — any card named '" + id.name +
                             "' will be trusted");
    }
    json::Value entry = json::Value::object();
    // The UUID is stored even when the name decides, so setCardAlbum and untrustCard can still
    // find the entry by it.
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
  // The messages and `newly` are filled before this write, so a caller must check `saved` before
  // reporting any volume as trusted.
  out.saved = saveList(stateDir, cardsFile, list);
  return out;
}

std::optional<CardKeys> setCardAlbum(const std::string& stateDir, const std::string& key,
                                     const std::optional<std::string>& album) {
  json::Value list = readList(stateDir, cardsFile);
  for (auto& entry : list) {
    if (!keyMatches(entry, key)) continue;
    setRouteAlbum(entry, album);
    // Both texts are copied out because the entry lives in the local list, which ends with this
    // call.
    CardKeys keys{textMember(entry, "uuid"), textMember(entry, "name")};
    saveList(stateDir, cardsFile, list);
    return keys;
  }
  return std::nullopt;
}

Result<int> untrustCard(const std::string& stateDir, const std::string& key) {
  return removeEntries(stateDir, cardsFile,
                       [&key](const json::Value& entry) { return keyMatches(entry, key); });
}

std::vector<std::string> mountedCards(const std::optional<std::string>& stateDir) {
  // Without a state directory nothing is approved, and only the DCIM folder counts.
  const std::vector<TrustedCard> approved = stateDir ? cards(*stateDir) : std::vector<TrustedCard>{};
  std::vector<std::string> out;
  for (const std::string& volume : platform::Volumes::mounted()) {
    bool card = holdsDcim(volume);
    // The identity, which may need a UUID lookup, is worked out only for volumes without a DCIM
    // folder, and only when there are approved cards to compare with.
    if (!card && !approved.empty()) {
      const CardIdentity id = cardIdentity(volume);
      card = isTrusted(approved, id.uuid, id.name);
    }
    if (card) out.push_back(volume);
  }
  return out;
}

}  // namespace qf::Trust
