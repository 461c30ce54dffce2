// Attention items: what needs doing, one short sentence each - a failed
// import, a backup drive that is away or shares a device with the archive,
// files short of their copies, an offsite destination without access, a
// blocked or full staging area, photos that cannot reach a destination, a
// verification that is due. The status document lists them under
// "attention"; the application shows the first item's severity as the
// overall health.
//
// The list is built afresh on every call, in this order of checks, then
// sorted stably by severity ("error", "warning", "info", anything else last):
//   0. settings that cannot be used (Config::fault): "settings_unreadable",
//      an error naming the file, the member and the reason; a run lock that
//      cannot be taken for a reason other than a run under way:
//      "run_lock_failed", an error with the system's words naming the lock
//      file, from the automatic run's kept failure (RunLockFailure), else
//      from a try of the lock itself (released at once)
//   1. "last_run.json": "last_run_errors"
//   2. the newest camera session: "camera_card_full"
//   3. each configured drive: "same_failure_domain", "drive_full" (a
//      connected drive that ran out of space, DriveFull::now: a warning
//      with its free space, what waits and the remedy) or
//      "mirror_disconnected"
//      copies found damaged at the archive or a destination of the
//      settings: "copy_damaged", an error naming them (damaged_copies.h)
//   4. protection totals: "under_protected", naming what each destination
//      that lacks copies needs (shortfall.h)
//   5. Google Photos: "cloud_pending" (with the last failure when one is
//      stored) or "cloud_unauthorized" (no token file; or one that cannot
//      be used, or a sign-in Google refused: CloudSignIn)
//   6. each configured remote: "remote_pending" (with the last failure) or
//      "remote_unauthorized"
//   7. staging mode only: "staging_blocked", "staging_no_room", "no_source"
//   8. verification age: "audit_stale" or "audit_never"
//   9. "cards.json" or "cameras.json" damaged: "trust_list_damaged", naming
//      the file and the reason (Trust::damage)
//  10. records of an earlier version read as they stand (a reader's
//      Manifest::olderRecords): "records_upgrade_due", an info naming how
//      many photos the next import or sync upgrades
//
// Before all of them, after every read: a manifest whose last check failed
// (ManifestCheck) or whose connection met a damaged page on the way
// (Manifest::damage) is the first item, "manifest_damaged", an error naming
// the file, SQLite's words and the remedy (manifestDamagedItem).
//
// Its one lasting effect: each connected drive's meta "mirror_seen_" + id is
// set to the time of the call, from which later lists tell how long a drive
// has been away; never into a damaged manifest. That write is best-effort.
//
// Never fails: a read that fails (a missing or malformed file, a failed
// query, an unreadable time stamp) adds nothing, and no check stops the
// others. Time stamps stored in meta are read from their first 26
// characters.
//
// Thread safety: runs on the caller's thread with the Manifest's rule (one
// thread at a time per Manifest). FailureDomain keeps its own locked cache;
// nothing here takes a lock.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_side_files.h"
#include "engine/core/world.h"
#include "engine/protection/census.h"

namespace qf {

// Meta keys written by the audit when it checks all copies: the end of the
// last such audit, and of the last full (byte-verifying) one.
namespace AuditMeta {
inline constexpr const char* lastAuditAt = "last_audit_at";
inline constexpr const char* lastFullAuditAt = "last_full_audit_at";
}  // namespace AuditMeta

struct AttentionItem {
  std::string severity;  // "error", "warning" or "info"
  std::string code;      // fixed identifier of the condition
  std::string message;   // the sentence shown to the user

  bool operator==(const AttentionItem&) const = default;
  // {"severity", "code", "message"}.
  json::Value json() const;
};

namespace ProtectionModel {

// Meta key prefix of a drive's last sighting (engine time stamp).
inline constexpr const char* mirrorSeenPrefix = "mirror_seen_";
// Meta key of the card run's sentence when staging had no room (empty: room).
inline constexpr const char* stagingNoRoomKey = "staging_no_room";

// The one way items enter a list: (severity, code, message).
using AddItem = std::function<void(const std::string&, const std::string&, const std::string&)>;

// The sorted attention list (see above), with `stateDir` the state directory
// ("last_run.json", "gphotos_token.json"). `now` is the time of the call:
// the "mirror_seen_" value and the reference for days away and audit age.
std::vector<AttentionItem> attention(Manifest& manifest, const Config& config, const World& world,
                                     const std::string& stateDir, Date now);
// The same with the protection totals and pending counts already taken
// (census() of the same manifest and settings), for callers that need them
// too.
std::vector<AttentionItem> attention(Manifest& manifest, const Config& config, const World& world,
                                     const std::string& stateDir, Date now, const Census& census);

// The staging checks (7); attention runs them only when config.archiveMode
// is "staging" (blocked or not):
//  - config.stagingBlocked() gives a reason: "staging_blocked";
//  - meta "staging_no_room" holds a non-empty sentence: "staging_no_room";
//  - released archive files ("archive" copy rows whose path starts with
//    "evicted:"): for each configured drive, Google Photos when sync is on,
//    and each credentialed remote, the files it still lacks (drives: pending
//    rows the drive accepts; Google Photos: CloudSync::pendingRows; remotes:
//    RemoteSync::pendingRows, both without the backlog) that were released
//    and whose bytes ByteSource::locate finds neither in the archive nor on a
//    connected drive; one "no_source" item per destination with 1 or more.
void stagingAttention(const Manifest& manifest, const Config& config, const World& world,
                      const AddItem& add);

// What makes the manifest damaged for the list: the first damaged page its
// connection met, else the problem of a failed check kept for the file;
// nothing when neither.
std::optional<std::string> manifestDamage(const Manifest& manifest);

// "The manifest PATH is damaged (PROBLEM) — no card is judged and nothing is
// deleted until it is restored; restore the records from a backup (records
// restore --from DRIVE)", an error with code "manifest_damaged".
AttentionItem manifestDamagedItem(const std::string& path, const std::string& problem);

// For "status" on a manifest whose "-wal" or "-journal" is not its own
// (ManifestSideFiles::stray), told first like damage: "The manifest PATH
// cannot be opened as it is: FILE beside it is not its own (WHY) — no card
// is judged and nothing is deleted while it is there; " and what to do
// (ManifestSideFiles::remedy), an error with code "manifest_damaged".
AttentionItem strayFileItem(const std::string& path, const ManifestSideFiles::Stray& stray);

// The list as JSON: an array of the items' objects, in order.
json::Value attentionJson(const std::vector<AttentionItem>& items);

}  // namespace ProtectionModel
}  // namespace qf
