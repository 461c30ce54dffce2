// CardVerdict: a card's file list kept in the manifest, so that its safety can
// be worked out again later, against the copies that exist by then, without
// reading the card again.
//
// Meta rows, each followed by the card's key (cardKey: its volume UUID, or
// "name:" and its volume's name when it has no UUID):
//   "card_keys_"    written here: the compact JSON object
//                   {"keys": [[quick key, source name], ...], "not_imported": n,
//                    "listed": [[size, mtime in microseconds, differs] or null, ...]}
//                   "listed" runs beside "keys" (CardFile::listed and
//                   ::differs) and is left out when no file has facts; a
//                   list without it, or whose length is not that of "keys",
//                   is judged without those facts.
//   "card_safety_"  written here for the card run: while a run on the card
//                   has started and not judged it, {"unfinished": true,
//                   "started_at": engine time stamp}; after its verdict,
//                   CardSafety::json() plus "checked_at" (engine time stamp
//                   of its check).
//
// A verdict holds only for the files it judged: a run withdraws the card's
// verdict as it starts, so a run that ends before judging (killed, stopped,
// failed) leaves the card unjudged, and the status document compares the
// files on the card now with the remembered list before it calls the card
// safe.
//
// A namespace of operations; no state of its own. Thread safety: that of the
// Manifest passed in.
#pragma once

#include <functional>
#include <set>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/core/media_scanner.h"
#include "engine/core/world.h"
#include "engine/protection/card_safety.h"

namespace qf::CardVerdict {

inline constexpr const char* keysPrefix = "card_keys_";
inline constexpr const char* safetyPrefix = "card_safety_";

// The key a card's rows are kept under: its volume UUID, or "name:" + the
// last component of its volume folder when it has none. Cards without a UUID
// that share a name share their rows; what keeps one from being called safe
// by the other's verdict is forStatus, which holds a verdict only for a card
// whose files the verdict judged.
std::string cardKey(const std::optional<std::string>& uuid, const std::string& volumeName);

// Why a card is not checked when a run on it started and gave no verdict.
inline constexpr const char* unfinishedReason = "its last import did not finish";

// Withdraws the card's verdict as a run on it starts: "card_safety_" + key
// becomes {"unfinished": true, "started_at": startedAt}. The caller writes
// it in the transaction that records the run's start. Fails with sql, the
// earlier verdict left.
// `name`: the card's volume name, kept with it (standing).
Status<Manifest::Error> withdraw(Manifest& manifest, const std::string& key, const std::string& startedAt,
                                 const std::string& name = {});

// Stores a run's verdict on the card: the list (as remember) and then
// `verdict` under "card_safety_" + key, in one transaction, so that the
// verdict is never read beside another run's list. Fails with sql, nothing
// written.
Status<Manifest::Error> store(Manifest& manifest, const std::string& key,
                              const std::vector<ProtectionModel::CardFile>& files, int64_t notImported,
                              const json::Value& verdict);

// Stores the card's list and not-imported count under "card_keys_" + key,
// replacing an earlier list of the same card. A failed write leaves the old
// row (or none) and is not reported.
void remember(Manifest& manifest, const std::string& key,
              const std::vector<ProtectionModel::CardFile>& files, int64_t notImported);

// The card's verdict now: cardSafety over the remembered list with `config`
// and the drives that are away now (the copies on them do not count),
// "not_imported" set from the stored count (0 when it is not an integer),
// as CardSafety::json(), plus "checked_at" as stored in "card_safety_" + key
// when that row is a JSON object holding it. What the run found it could not
// read ("unread", "unlisted", "not_read", "card_gone"), whether its import
// failed ("import_failed"), why its read before a delete could not come from
// the card ("not_read_again"), the files a clear of it kept
// ("kept_by_clear"), the folders no run reads that hold media files
// ("passed_over"), the files it could not read again ("unread_again"), why
// its delete withdrew it ("withdrawn"), what it deleted ("deleted") and
// whether that emptied the card ("emptied") are kept from that row too: a card with
// files its run never read stays unsafe until a run reads them all. Nothing
// when
// no list is stored, it is not a JSON object, or its "keys" is missing or
// not an array of arrays of texts. Inner arrays whose length is not two are
// skipped.
std::optional<json::Value> current(const Manifest& manifest, const Config& config,
                                   const World& world, const std::string& key);

// Whether the card's stored verdict says a run's delete took every photo
// from it (CardSafety::emptied). Read before a run withdraws the verdict:
// a card still empty is then told as emptied, not as holding no photos.
bool emptied(const Manifest& manifest, const std::string& key);

// Whether the card's stored verdict is a run's verdict told at or after
// `since` (its "checked_at", to the second): a run read the card whole
// since then.
bool judgedSince(const Manifest& manifest, const std::string& key, Date since);

// How many of `onCard` the remembered list of the card does not hold: a
// file is held when a remembered file of its name has its size and its
// time (sameCardTime; its name alone when the list has no facts for it);
// each remembered file holds one found file. Nothing when no list is
// stored or it cannot be read.
std::optional<int64_t> unjudged(const Manifest& manifest, const std::string& key,
                                const std::vector<MediaScanner::Found>& onCard);

// Whether a card file's time read `now` can be the time it was judged
// with: the same, or shifted by whole quarter hours of at most 26 hours.
// FAT and exFAT cards keep local times, and one mounted in another zone or
// season reads them shifted by the difference of the two offsets from UTC
// (they run from 12 hours behind to 14 ahead, in quarter hours).
bool sameCardTime(Date judged, Date now);

// A verdict for the status document that is not given because its inputs
// cannot be trusted now: null stays null; anything else becomes {"safe":
// false, "checked": false, "reason": reason}, with the "checked_at" of
// `verdict` when it has one.
json::Value withheld(const json::Value& verdict, const std::string& reason);

// The card's verdict for the status document, for the card mounted at `root`
// as it is now; null when nothing is stored for it.
//  - A run on it started and gave no verdict: {"safe": false,
//    "checked": false, "reason": unfinishedReason, "since": its start}.
//  - Else current(); when that is safe, the media files on the card now
//    (MediaScanner::scan with the settings' rules) must all be held by the
//    list (unjudged): otherwise {"safe": false, "checked": false, "reason":
//    "N new file(s) since it was checked", "new_files": N, "checked_at"}.
//  - Without a readable list, the stored verdict, but one that says safe
//    gives {"safe": false, "checked": false, "reason": "the list of files it
//    judged cannot be read", "checked_at"}: what it judged is not known.
json::Value forStatus(const Manifest& manifest, const Config& config, const World& world,
                      const std::string& key, const std::string& root);

// A card's stored verdict that does not call it safe, kept until a run
// judges the card again: what the user holds may still be the only copy of
// some of its photos.
struct Standing {
  std::string key;       // cardKey
  std::string name;      // the card's volume name
  json::Value safety;    // as forStatus gives it, without looking at the card
};

// The stored verdicts of the cards whose keys are not in `leaveOut` that do
// not call their card safe, in key order: an unfinished run's (as forStatus
// gives it), and current() of the others when it is not safe for a reason
// the card itself holds (standingWords). A card's name is the one its
// verdict keeps, its "name:" key's, else `nameOf` its UUID (the trusted
// list's); one with no name is left out.
std::vector<Standing> standing(const Manifest& manifest, const Config& config, const World& world,
                               const std::set<std::string>& leaveOut,
                               const std::function<std::optional<std::string>(const std::string&)>& nameOf);

// Why a verdict (forStatus's or current()'s JSON) does not call its card safe,
// in a few words ("2615 photos could not be read", "its last import did not
// finish", "its verdict is withdrawn: backup drive 'qf' went away"); nothing
// when it is safe, holds no photo, or is not safe only for the photos the
// user chose not to import.
std::optional<std::string> standingWords(const json::Value& safety);

}  // namespace qf::CardVerdict
