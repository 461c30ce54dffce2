// The pieces the status document is built from, each a function of the files
// and settings it reads, so that each can be tested on its own. None fails;
// each gives its key's fallback instead.
#pragma once

#include <optional>
#include <string>

#include "engine/core/config.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/world.h"
#include "engine/protection/census.h"

namespace qf::StatusSections {

// The value, or JSON null for nothing.
template <typename T>
json::Value orNull(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

// ---- State files ----------------------------------------------------------

// The JSON value of the state directory's file `name` (an object or an array
// at the top); null when it cannot be read or parsed.
json::Value fileJSON(const std::string& stateDir, const std::string& name);

// Whether a run holds the state directory's lock: opens "lock" for writing
// (created 0600 when missing) and tries an exclusive flock without waiting.
// False when the file cannot be opened or the lock was free (it is released at
// once); true when the lock could not be taken, for whatever reason.
bool importing(const std::string& stateDir);

// The latest import summary of `logText`: the last non-empty line that holds
// " new (" and not "would import", whole (time stamp included); null when no
// line qualifies.
json::Value lastImportLine(const std::string& logText);
// The same over the state directory's "quietframe.log"; null when unreadable.
json::Value lastActivity(const std::string& stateDir);

// "progress.json" as read, when it is an object whose "updated_at" is a
// number no more than 15 s before `now` (a record from the future counts);
// null otherwise.
json::Value progress(const std::string& stateDir, Date now);

// ---- Sources ----------------------------------------------------------------

// The number of "camera_files" rows of camera name `camera`; 0 on failure.
int64_t seenCount(const Manifest& manifest, const std::string& camera);

// "mounted": one object per mounted card (volumes holding "DCIM", by name)
// with "path", "name", "uuid", "trusted" and "safety" (CardVerdict::forStatus:
// the verdict for the card as it is now, or why it is not checked).
json::Value mountedCards(const Manifest& manifest, const Config& config, const World& world,
                         const std::string& stateDir);

// "away_cards": one object {"name", "uuid" (null for a card keyed by its
// name), "safety"} per card not among `mounted` whose last verdict does not
// call it safe (CardVerdict::standing; a UUID's name from the trusted list
// when the verdict keeps none), in key order. Each also becomes an error in
// `attention`, code "card_not_safe", after the errors already there: "Card
// 'NAME' is not safe to format: WORDS — keep it, and insert it again so
// Quietframe can read it" (CardVerdict::standingWords).
json::Value awayCards(const Manifest& manifest, const Config& config, const World& world,
                      const std::string& stateDir, const json::Value& mounted, json::Value& attention);

// "folders": one object per entry of the "folders" array of "config.json",
// read afresh, in file order; an empty array when the file or the key is not
// usable.
json::Value watchedFolders(const Manifest& manifest, const Config& config,
                           const std::string& stateDir);

// "photos_library": {"enabled", "album", "seen"}.
json::Value photosLibrary(const Manifest& manifest, const Config& config);

// ---- Destinations -------------------------------------------------------------

// Each takes the protection totals and pending counts from `census`
// (ProtectionModel::census of the same manifest and settings).

// "protection": required copies, the protected and total counts, and one
// object per configured backup drive. "last_seen" is read as stored now, so
// call this before the attention step.
json::Value protection(const Manifest& manifest, const Config& config, const World& world,
                       const ProtectionModel::Census& census);

// "cloud": the Google Photos destination. "authorized" is true only while
// the token file is usable and no pass found the sign-in refused
// (CloudSignIn); "sign_in_problem" says why not when a token file exists
// (else null); "last_error" is the last pass's failure (UploadFailures) or
// null.
json::Value cloud(const Manifest& manifest, const Config& config, const World& world,
                  const ProtectionModel::Census& census);

// "remotes": one object per configured remote, in order, each with the
// last pass's failure as "last_error" (or null).
json::Value remotes(const Manifest& manifest, const Config& config, const World& world,
                    const ProtectionModel::Census& census);

// ---- Records of imports ---------------------------------------------------------

// "last_session": the newest session row, or null.
json::Value lastSession(const Manifest& manifest);
// "recent": up to 12 latest imports, each with "thumb" only when its
// thumbnail exists.
json::Value recent(const Manifest& manifest, const std::string& stateDir);
// "history": up to 7 latest import days.
json::Value history(const Manifest& manifest);

}  // namespace qf::StatusSections
