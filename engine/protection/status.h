// StatusDocument: the one JSON document that tells the desktop application everything
// it shows about the engine's state (settings, mounted cards, watched folders,
// whether a run is going on and how far it has got, protection and every
// destination, staging, records backups, library marks, attention items and
// the latest imports). "status" prints it; the application reads it every
// 15 s and after every action.
//
// Building it changes nothing but two things: the lock probe creates the
// state directory's "lock" file when it is missing, and the attention step
// stores when each connected backup drive was last seen. Every part of it
// answers from the one picture of the drives, keys and sign-in the caller
// took (World::take; taking it may give a drive found for the first time
// its identity). Nothing is kept from one call to the next. Each backup
// drive's object carries, besides "connected", "not_connected_reason": why it
// is not connected (one line), null when it is; "not_connected_kind": null
// when it is connected, else which case the reason tells (DriveIdentity::Away):
//   "not_plugged_in"  nothing is mounted at its folder: the folder is missing,
//                     or lies on the file system of "/" or of the archive
//                     while the drive is remembered on its own, or was never
//                     known there
//   "lost_identity"   a file system of its own at the folder, without the
//                     drive's identity
//   "other_drive"     the folder holds another drive
//   "clash"           the folder is, lies inside or holds a card, the archive,
//                     the state folder or a watched folder
//   "unreadable"      anything else (the drive records cannot be read, the
//                     identity cannot be written)
// and "needs_trust": true only for "lost_identity", the one case the user may
// take back with trust-drive.
// "full": for a connected drive that ran out of space (DriveFull::now),
// {"free", "waiting", "waiting_bytes"}: its free bytes and the files (and
// their bytes) waiting for it; null otherwise.
// While the manifest is known to be damaged (a failed check kept, or damage
// any read met: the "manifest_damaged" item), no mounted card is safe: each
// card's "safety" is withheld (CardVerdict::withheld) with the reason "the
// records are damaged".
//
// Never fails: a file that is missing, unreadable or of the wrong shape, and a
// statement that fails, give the fallback of their key (empty array, null,
// false or 0). Reads take no lock; a state file caught while another process
// replaces it reads as missing.
//
// Thread safety: that of the Manifest passed in (one thread at a time).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/core/config.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/world.h"
#include "engine/protection/census.h"

namespace qf::StatusDocument {

// Gives the census of the document's manifest and settings when it was taken
// elsewhere (on another connection and thread, while the rest of the document
// is built), or nothing, and then snapshot takes it itself.
using CensusWait = std::function<std::optional<ProtectionModel::Census>()>;

// The whole document (a JSON object of 32 keys) at time `now`, which decides
// whether the progress record is fresh and is the attention step's "now".
// The keys that need the census (protection, cloud, remotes, attention) are
// built last; the backup drives' "last_seen" is still read before the
// attention step stores new sightings.
json::Value snapshot(Manifest& manifest, const Config& config, const World& world,
                     const std::string& stateDir, Date now, const CensusWait& census = {});
// The same at the current time.
json::Value snapshot(Manifest& manifest, const Config& config, const World& world,
                     const std::string& stateDir);

// The "staging" object:
//   "mode"          config.archiveMode
//   "active"        config.stagingActive()
//   "blocked"       config.stagingBlocked(), or null
//   "left_behind", "left_behind_bytes"
//                   only when active: what releasing the files left behind
//                   would free (a dry run of Staging::evict)
//   "staged", "staged_bytes"
//                   only in staging mode: Staging::counts
//   "evicted"       Staging::counts, always
json::Value staging(Manifest& manifest, const Config& config, const World& world);

}  // namespace qf::StatusDocument
