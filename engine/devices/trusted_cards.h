// Trusted memory cards: "cards.json" in the state directory, and the cards
// mounted now.
//
// One object per trusted card:
//   "uuid"         text or null  the volume UUID when it was trusted
//   "name"         text          the volume name (last path component)
//   "match"        "uuid"|"name" how the card is recognised
//   "added"        text          when it was trusted (engine time stamp)
//   "destination"  object        optional {"service": "gphotos", "album": text}
//   "album"        text          older form of the album; still read, removed
//                                whenever the album is set or cleared
// Keys not named here are kept by every rewrite. The file is read and written
// through trust_files.h (a damaged file reads as empty and is moved aside
// before it would be replaced).
//
// None of these operations fails: read problems give empty lists or absent
// values; write problems lose the change silently. Each operation reads the
// file afresh and writes it at most once. No lock: the last writer wins.
// Thread-compatible: calls share no state in the process.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/result.h"
#include "engine/platform/volumes.h"

namespace qf::Trust {

// One parsed entry of "cards.json". `uuid`, `name` and `match` are absent when
// the key is missing or not a text; `album` is the entry's route album when
// the route's service is "gphotos" (source_route.h).
struct TrustedCard {
  std::optional<std::string> uuid;
  std::optional<std::string> name;
  std::optional<std::string> match;
  std::optional<std::string> album;
};

// Volume names many cards share: "Untitled", "UNTITLED", "NO NAME", "NONAME",
// "boot" (exact, case-sensitive).
const std::set<std::string>& genericVolumeNames();

// The volume UUID of a mounted volume's path, or nothing. An empty function
// stands for the disk information of the machine (DiskInfo).
using VolumeUuidLookup = std::function<std::optional<std::string>(const std::string& volume)>;

// The mounted volumes (entries of the volume roots, hidden ones included)
// that hold a folder "DCIM" (a file of that name does not count), sorted by
// last path component (bytewise, stable). Empty when no root can be listed.
std::vector<std::string> findCards();

// What to say when findCards finds no card, after `opening` ("no card
// mounted"): " (no ROOTS with a DCIM folder)" (Volumes::rootsText), or, when
// a folder directly in a volume root holds a DCIM folder without being
// mounted (Volumes::unmountedFolders): ": FOLDER holds a DCIM folder but is
// not a mount point — a card must be mounted to be found".
std::string noCardLine(std::string_view opening);
std::string noCardLine(std::string_view opening, const platform::Volumes::Places& places);

// "cards.json" parsed, in file order.
std::vector<TrustedCard> cards(const std::string& stateDir);

// A volume's UUID (absent when it has none) and its name (last path component).
struct CardIdentity {
  std::optional<std::string> uuid;
  std::string name;
};
CardIdentity cardIdentity(const std::string& volume, const VolumeUuidLookup& uuidOf = {});

// A card's UUID for people: "uuid=" and the UUID, or "no volume UUID".
std::string uuidText(const std::optional<std::string>& uuid);

// The first entry of `list` that recognises a card with this UUID and name:
// an entry whose match is "name" recognises the name (UUID ignored); any other
// entry recognises only an equal UUID, both present. Exact comparisons.
std::optional<TrustedCard> trustedEntry(const std::vector<TrustedCard>& list,
                                        const std::optional<std::string>& uuid,
                                        const std::string& name);
bool isTrusted(const std::vector<TrustedCard>& list, const std::optional<std::string>& uuid,
               const std::string& name);

// Trusts mounted volumes (paths), in order. A volume already recognised by
// the list as it was before the call gives "already trusted: <path>".
// Otherwise it is appended with match "name" (byName, or no UUID: then first
// "WARNING: <path> has no volume UUID; trusting by name") or "uuid"; a name
// match on a generic name adds "WARNING: '<name>' is a generic volume name —
// any card named '<name>' will be trusted"; then "trusted <path> (match by
// name)" or "trusted <path> (match by uuid, re-trust needed after in-camera
// reformat)". The file is written once at the end, even when nothing was
// added. Returns the newly trusted volumes and the messages, in order.
struct TrustOutcome {
  std::vector<std::string> newly;
  std::vector<std::string> messages;
  Status<> saved = Done{};  // the failure to write the list: nothing was trusted then
};
TrustOutcome trustVolumes(const std::string& stateDir, const std::vector<std::string>& volumes,
                          bool byName, const VolumeUuidLookup& uuidOf = {});

// Sets (album given) or clears the album of the first card whose "uuid" text
// or "name" text equals `key`: removes the legacy "album" and sets or removes
// "destination". Returns that entry's uuid and name texts; nothing, and
// nothing written, when no entry matches.
struct CardKeys {
  std::optional<std::string> uuid;
  std::optional<std::string> name;
};
std::optional<CardKeys> setCardAlbum(const std::string& stateDir, const std::string& key,
                                     const std::optional<std::string>& album);

// Removes every card whose "uuid" text or "name" text equals `key`; writes
// only when something was removed; returns how many were removed.
// Fails when the list could not be written.
Result<int> untrustCard(const std::string& stateDir, const std::string& key);

// The memory cards mounted now, which the picture of the world (World::take)
// keeps backup drives clear of: no drive's folder may be, lie inside or hold
// one, or its copies would be imported again or formatted away with the card.
// These are the mounted volumes that hold a DCIM folder at their top or are
// approved as cards in the "cards.json" of `stateDir` (none without one), in
// the order the volumes are listed. Reads the mount table as this command
// pictured it; thread-safe as those reads are.
std::vector<std::string> mountedCards(const std::optional<std::string>& stateDir);

}  // namespace qf::Trust
