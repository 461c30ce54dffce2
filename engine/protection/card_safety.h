// Card safety: whether a memory card may be formatted. Every file on it that
// is still wanted must have the verified copies the protection rule asks of
// it (protection.h), and the import must have left none of the card's files
// out.
//
// A card's files are given as (quick key, source name) pairs, as the card run
// lists them. Photos in the library's trash (a "library_marks" row with
// "deleted_at" or "purged_at" set) are counted in `files` but not examined;
// hidden photos are examined like any other. A file the manifest does not
// know needs at least one copy and has none, so it is always unprotected.
//
// The requirement of each file comes from ProtectionModel::requirement, which
// never asks for fewer than one verified copy: a "required_copies" of 0 or
// less cannot make a card safe while a file on it has no copy. Which copies
// count is the command's Rule (copy_rule.h).
//
// Stateless; writes nothing; never fails (a failed query counts as no row, a
// failed copy count as 0 copies). Thread safety: that of the Manifest passed
// in (one thread at a time per Manifest).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/media_scanner.h"
#include "engine/core/world.h"
#include "engine/protection/copy_rule.h"

namespace qf::ProtectionModel {

// What a file on the card was when the import met it.
struct ListedFacts {
  int64_t size = 0;
  Date mtime;
  bool operator==(const ListedFacts&) const = default;
};

// One file found on a card.
struct CardFile {
  std::string key;   // quick key
  std::string name;  // source name on the card
  // Its size and modification time as the import listed them; absent in a
  // list kept by an older engine.
  std::optional<ListedFacts> listed = std::nullopt;
  // The import found its bytes, read whole, to differ from those of the
  // imported file with its quick key, and did not import it; or the run
  // found it, after its import, not to be the file its copies hold.
  bool differs = false;
  // Where the run met it (the importer's path of it); empty in a list read
  // back from the manifest.
  std::string path = {};
  // Why it `differs` when the run found so after its import
  // (readAgainReason, changedAfterVerdictReason); empty when the import
  // found it (differsReason). Not kept in the manifest.
  std::string differsWhy = {};
  // Its size and modification time when the run read it again before the
  // verdict; absent when it did not. Not kept in the manifest.
  std::optional<ListedFacts> readAgainAs = std::nullopt;
  bool operator==(const CardFile&) const = default;
};

inline constexpr const char* changedReason = "changed since it was imported";
inline constexpr const char* differsReason =
    "not imported, its bytes differ from the imported file with its quick key";
inline constexpr const char* readAgainReason = "read again from the card, its bytes differ from its copies'";
inline constexpr const char* changedAfterVerdictReason =
    "changed on the card after its verdict, before it could be deleted";

// One destination that unprotected files lack a copy at, with their keys.
struct Lack {
  std::string destId;             // a drive id, "gphotos" or a remote id
  std::vector<std::string> keys;  // quick keys, in the order the files were given
  bool operator==(const Lack&) const = default;
};

struct CardSafety {
  // Every pair given, those skipped as deleted included.
  int64_t files = 0;
  // Source names of the examined files whose verified copies fall short of
  // their need, or that are not the files the copies hold, in the order
  // given.
  std::vector<std::string> unprotected;
  // The card's files the user's selection left out of the import. cardSafety
  // leaves it 0; the caller sets it.
  int64_t notImported = 0;
  // The fewest verified copies (archive copy included) among the examined
  // files; nothing when no file was examined.
  std::optional<int64_t> fewestCopies;
  // Where the unprotected files lack copies: each destination the rule
  // counts for such a file (eligibleIds) that holds no verified copy of it,
  // in the order drives (settings order), Google Photos, remotes (settings
  // order).
  std::vector<Lack> lacking{};
  // Those of `unprotected` that are not the files the copies hold, with the
  // reason (changedReason, differsReason or the file's differsWhy), in the
  // order given.
  std::vector<std::pair<std::string, std::string>> notAsImported{};
  // The destinations holding a copy the verdict counted for some examined
  // file ("archive" among them when the archive copy counted).
  std::set<std::string> leanedOn{};
  // The card's files its run could not read, the folders below it that it
  // could not list (by their path in the card; a verdict read back from the
  // records has as many, unnamed), whether its run read nothing of it (it
  // went away before its import, or its own folder could not be listed), and
  // whether the card was gone, or no longer the mount its run began on, when
  // the run judged it. cardSafety leaves them empty, 0 and false; the caller
  // sets them. Each keeps the card from being safe: the files the verdict
  // judged are not all the files the card holds.
  int64_t unread = 0;
  std::vector<std::string> unlisted{};
  bool notRead = false;
  bool cardGone = false;
  // Its run's import failed (it ended on an error of its own, not a file's):
  // the files the verdict judged may not be all the card holds, nor all
  // recorded. The caller sets it; it keeps the card from being safe.
  bool importFailed = false;
  // Why the read before the delete could not come from the card itself
  // (DeviceCache::whyNotReached): nothing on it was read again or deleted.
  // The caller sets it; it keeps the card from being safe, as a delete was
  // asked for and its verdict could not be checked.
  std::string notReadAgain = {};
  // The files a clear of the card kept for a reason of its own (no longer
  // the file imported, its bytes differ from its copies', it could not be
  // read again, its delete failed), each named in that clear's log. The
  // caller sets it; it keeps the card from being safe until a run judges
  // the card again.
  int64_t keptByClear = 0;
  // The folders on the card that no run reads (hidden, or skipped by the
  // rules) and the media files each holds: left on the card, they go with a
  // format, so every verdict names them. They do not keep the card from
  // being safe: what the run reads is judged. The caller sets them.
  std::vector<MediaScanner::PassedOver> passedOver{};
  // The files its run imported but could not read again from the card
  // before the delete: nothing of them was deleted. The caller sets it; it
  // keeps the card from being safe, as `unread` does.
  int64_t unreadAgain = 0;
  // Why the delete after the verdict withdrew it ("backup drive 'qf' went
  // away", "2 files could not be deleted"): what it kept leaves the card not
  // safe. The caller sets it.
  std::string withdrawn = {};
  // The files the run that judged the card deleted from it. The caller sets
  // it; it says nothing of safety.
  int64_t deleted = 0;
  // The card holds no photo because a run deleted them all after proving
  // their copies. The caller sets it; the card is still not called safe
  // (there is nothing on it to judge), and its words say so.
  bool emptied = false;

  // files > 0, nothing unprotected, nothing left unimported, nothing left
  // unread or unlisted, the card read and not gone, its import not failed,
  // the read before a delete come from the card and every file read again,
  // the verdict not withdrawn.
  bool safe() const;

  // {"safe": bool, "files": n, "unprotected": count of names,
  //  "not_imported": n, "copies": fewestCopies (only when set),
  //  "unread": n (only when at least 1), "unlisted": count of folders (only
  //  when at least 1), "not_read": true (only when set), "card_gone": true
  //  (only when set), "import_failed": true (only when set),
  //  "not_read_again": its text (only when set), "kept_by_clear": n (only
  //  when at least 1), "passed_over": [{"folder": path in the card,
  //  "files": n, "trash": bool}, ...] (only when there are some),
  //  "unread_again": n (only when at least 1), "withdrawn": its text (only
  //  when set), "deleted": n (only when at least 1), "emptied": true (only
  //  when set), "not_as_imported": [{"name", "why"}, ...] (only when there
  //  are some)}. The names of the other unprotected files stay inside the
  //  engine.
  json::Value json() const;
};

// The safety of a card holding `files`, by the command's `rule` (copy_rule.h:
// a copy counts only when verified, not found damaged, and at a destination
// of the settings that the policy counts). `away`: the drives of the
// settings that are not connected now (awayDrives); their copies do not
// count toward what a file has, so a file that leans on one is unprotected
// and lacks that drive. Per pair, in order:
//  1. a photo marked deleted or purged is skipped;
//  2. its "files" row (imported_at, dest_path) gives its cloud test and its
//     in-scope remotes; without a row the cloud test is true exactly when
//     Google Photos sync is on, and no remote is in scope;
//  3. a file found to differ (`differs`, with differsWhy or differsReason
//     as its reason), or whose listed size and time are not those its
//     import proved while others were recorded (sourceState `changed`),
//     is unprotected with its reason in
//     `notAsImported`; no copy holds its bytes, so it counts 0 copies toward
//     fewestCopies and lacks nothing at a destination. A file without listed
//     facts, or whose key has no recorded facts at all (an import by an
//     older engine), goes on to step 4;
//  4. its requirement with its name; its counted copies (the archive row
//     only when the archive counts, none on an away drive) below the need
//     put the name in `unprotected` and its key in `lacking` under every
//     eligible destination without a counted copy;
//  5. its counted copies everywhere, archive included, lower fewestCopies.
CardSafety cardSafety(const Manifest& manifest, const std::vector<CardFile>& files, const Rule& rule,
                      const std::vector<std::string>& away = {});
// The same with the rule of `config` and `world`, built for this call.
CardSafety cardSafety(const Manifest& manifest, const std::vector<CardFile>& files,
                      const Config& config, const World& world,
                      const std::vector<std::string>& away = {});

}  // namespace qf::ProtectionModel
