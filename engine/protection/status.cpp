// The status document, assembled key by key in a fixed order: the backup
// drives' "last_seen" is read before the attention step stores new sightings.
#include "engine/protection/status.h"

#include "engine/core/tags.h"
#include "engine/devices/trust_files.h"
#include "engine/devices/trusted_cameras.h"
#include "engine/devices/trusted_cards.h"
#include "engine/library/library_marks.h"
#include "engine/library/library_move.h"
#include "engine/protection/attention.h"
#include "engine/protection/card_verdict.h"
#include "engine/protection/records_ledger.h"
#include "engine/protection/records_listing.h"
#include "engine/protection/staging.h"
#include "engine/protection/status_sections.h"

namespace qf::StatusDocument {
namespace {

// The application shows which camera layer the engine uses.
constexpr const char* cameraBackend = "libgphoto2 (native)";

// Why a mounted card is not judged while the records are damaged.
constexpr const char* recordsDamaged = "the records are damaged";

// With no source tags the result is an empty array, not null, so a reader can always loop over the
// key.
json::Value sourceTags(const Manifest& manifest) {
  json::Value out = json::Value::array();
  for (const auto& entry : Tags::allSourceTags(manifest)) {
    out.push_back({{"kind", entry.kind}, {"ident", entry.ident}, {"tags", entry.tags}});
  }
  return out;
}

// The three counts come from one LibraryMarks::counts call, so they describe the same moment.
// "trash_days" is the setting, not something read from the manifest.
json::Value libraryMarks(const Manifest& manifest, const Config& config) {
  const auto counts = LibraryMarks::counts(manifest);
  return {{"hidden", counts.hidden},
          {"deleted", counts.deleted},
          {"removed", counts.removed},
          {"trash_days", config.trashDays}};
}

}  // namespace

// Two separate conditions decide which keys appear. With mode "staging" but active false, the
// object has "staged", "staged_bytes" and "evicted" but no "left_behind"; a reader must test for
// the optional keys instead of expecting zeros.
json::Value staging(Manifest& manifest, const Config& config, const World& world) {
  json::Value out = {{"mode", config.archiveMode},
                     {"active", config.stagingActive()},
                     {"blocked", StatusSections::orNull(config.stagingBlocked())}};
  if (config.stagingActive()) {
    // Only the totals of this dry run are used. It must stay a dry run, because the document is
    // rebuilt every few seconds and a status query may not release files.
    const auto leftBehind = Staging::evict(manifest, config, world, true, true);
    out["left_behind"] = leftBehind.evicted;
    out["left_behind_bytes"] = leftBehind.bytes;
  }
  if (config.archiveMode == "staging") {
    const auto counts = Staging::counts(manifest);
    out["staged"] = counts.staged;
    out["staged_bytes"] = counts.stagedBytes;
    out["evicted"] = counts.evicted;
  } else {
    // Outside staging mode the staged counts are left out, but files evicted earlier can still be
    // on record, so this key is filled in both branches.
    out["evicted"] = Staging::evictedCount(manifest);
  }
  return out;
}

// The sections write into one object, and some later steps read or change earlier ones: "mounted"
// feeds the away cards and the damage step, and "attention" is extended by the away cards. Moving
// a key is therefore harmless only when none of these steps depends on it.
json::Value snapshot(Manifest& manifest, const Config& config, const World& world,
                     const std::string& stateDir, Date now, const CensusWait& awaitCensus) {
  namespace P = StatusSections;
  json::Value doc = json::Value::object();
  const auto stats = manifest.stats();
  doc["manifest"] = {{"files", stats.files}, {"bytes", stats.bytes}};
  doc["archive"] = config.archive;
  doc["auto_import"] = config.autoImport;
  doc["auto_camera_import"] = config.autoCameraImport;
  doc["camera_backend"] = cameraBackend;
  doc["trusted_cards"] = Trust::readList(stateDir, Trust::cardsFile);
  doc["trusted_cameras"] = Trust::cameraModels(stateDir);
  doc["pending_cameras"] = Trust::readList(stateDir, Trust::pendingCamerasFile);
  // Kept in the document and read back twice below, for the away cards and for withholding
  // verdicts, so it has to be built before both.
  doc["mounted"] = P::mountedCards(manifest, config, world, stateDir);
  doc["folders"] = P::watchedFolders(manifest, config, stateDir);
  doc["photos_library"] = P::photosLibrary(manifest, config);
  doc["importing"] = P::importing(stateDir);
  doc["last_activity"] = P::lastActivity(stateDir);
  doc["progress"] = P::progress(stateDir, now);
  // An audit time never stored shows as null, which a reader can tell apart from an old audit.
  // "verified_files" is a plain count.
  doc["archive_health"] = {{"last_audit_at", P::orNull(manifest.metaGet(AuditMeta::lastAuditAt))},
                           {"last_full_audit_at", P::orNull(manifest.metaGet(AuditMeta::lastFullAuditAt))},
                           {"verified_files", manifest.verifiedFilesCount()}};
  doc["staging"] = staging(manifest, config, world);
  const auto missing = Records::missing(manifest, config, world);
  doc["records_missing"] = missing ? *missing : json::Value(nullptr);
  doc["records_backup"] = RecordsBackup::status(manifest, config);
  const auto move = LibraryMove::pending(manifest);
  // Only the target of the pending move is reported; null means that no move is pending.
  doc["library_move_pending"] = move ? json::Value(move->to) : json::Value(nullptr);
  doc["source_tags"] = sourceTags(manifest);
  doc["library_marks"] = libraryMarks(manifest, config);
  doc["last_session"] = P::lastSession(manifest);
  doc["last_run"] = P::fileJSON(stateDir, "last_run.json");
  doc["recent"] = P::recent(manifest, stateDir);
  doc["history"] = P::history(manifest);
  doc["eject_after_import"] = config.ejectAfterImport;
  doc["delete_from_camera_after_import"] = config.deleteFromCameraAfterImport;
  doc["delete_from_card_after_import"] = config.deleteFromCardAfterImport;

  // The census is read once for the destinations and the attention items.
  std::optional<ProtectionModel::Census> census;
  // An empty CensusWait tests false, so the default argument skips this call. It comes after the
  // sections that need no census, which gives a census running on another thread that much time to
  // finish.
  if (awaitCensus) census = awaitCensus();
  // Covers both a missing CensusWait and one that returned nothing. From here on the census is
  // set, and the dereferences below rely on that.
  if (!census) census = ProtectionModel::census(manifest, config, world);
  // Has to precede the attention step: after it, a drive connected now would show the sighting
  // stored by this very call instead of the previous one.
  doc["protection"] = P::protection(manifest, config, world, *census);
  doc["cloud"] = P::cloud(manifest, config, world, *census);
  doc["remotes"] = P::remotes(manifest, config, world, *census);
  doc["attention"] = ProtectionModel::attentionJson(
      ProtectionModel::attention(manifest, config, world, stateDir, now, *census));
  // Takes the finished "mounted" array to know which cards are here, and inserts its own errors
  // into "attention" in place. Run earlier, it would treat mounted cards as away, or its errors
  // would be overwritten when "attention" is assigned.
  doc["away_cards"] = P::awayCards(manifest, config, world, stateDir, doc["mounted"], doc["attention"]);
  // Asked after every read above. Records known to be damaged call no card
  // safe: the rows a damaged page hides may be the copies a verdict counted.
  if (ProtectionModel::manifestDamage(manifest)) {
    // Only "safety" is replaced; path, name, uuid and trust stay as read. The away cards need no
    // such step, since they are listed only when their verdict does not call them safe.
    for (json::Value& card : doc["mounted"]) card["safety"] = CardVerdict::withheld(card["safety"], recordsDamaged);
  }
  return doc;
}

// Reads the clock once, so the progress check and the attention step share one time. No CensusWait
// is passed, so the census is taken inside the call, on the caller's thread.
json::Value snapshot(Manifest& manifest, const Config& config, const World& world,
                     const std::string& stateDir) {
  return snapshot(manifest, config, world, stateDir, qf::now());
}

}  // namespace qf::StatusDocument
