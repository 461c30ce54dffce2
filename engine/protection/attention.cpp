/*
 * Turns the state of the records, settings, drives and offsite destinations into a sorted list of
 * sentences for the user. attention() owns the list and gives its checks a callback that appends
 * to it, so a check with nothing to tell simply returns. The drive, protection, Google Photos and
 * remote checks share one Census, whose per-drive and per-remote entries are matched to the
 * settings by position. The sort, the question about manifest damage and the writing of drive
 * sightings follow the checks in that order, because damage must come first in the list and must
 * prevent the writes.
 */
#include "engine/protection/attention.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "engine/core/byte_source.h"
#include "engine/core/file_io.h"
#include "engine/core/file_lock.h"
#include "engine/core/manifest_archive.h"
#include "engine/core/manifest_check.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/remote_secrets.h"
#include "engine/core/run_lock_failure.h"
#include "engine/devices/failure_domains.h"
#include "engine/devices/trust_files.h"
#include "engine/offsite/cloud_client.h"
#include "engine/offsite/cloud_sign_in.h"
#include "engine/offsite/cloud_sync.h"
#include "engine/offsite/remote_sync.h"
#include "engine/offsite/upload_failure.h"
#include "engine/protection/damaged_copies.h"
#include "engine/protection/drive_full.h"
#include "engine/protection/protection.h"
#include "engine/protection/shortfall.h"

namespace qf {

json::Value AttentionItem::json() const {
  return json::Value{{"severity", severity}, {"code", code}, {"message", message}};
}

namespace ProtectionModel {
namespace {

constexpr int64_t secondsPerDay = 86400;
constexpr std::chrono::seconds auditMaxAge{2592000};  // 30 days

// An engine time stamp read from the first 26 characters of `text`.
std::optional<Date> readStamp(const std::string& text) {
  // Cutting a view at position 0 cannot throw, so a short or empty text reaches the parser as it
  // is, and whatever follows the 26th character is ignored.
  return localtime::parseIsoTimestamp(std::string_view(text).substr(0, 26));
}

// Whole days from `then` to `now`, the fraction dropped.
int64_t wholeDays(Date then, Date now) {
  // The division truncates: 86399 seconds are 0 days and 172799 seconds are 1 day.
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count() / secondsPerDay;
}

// Strict on purpose of the end check: the whole text must be one number that fits 64 bits. "12"
// gives 12 and "-5" gives -5, while "12x", " 12", "+12" and an overflowing number give nothing.
std::optional<int64_t> decimal(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  int64_t value = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Sort key for the list: the lower rank is shown first, and an unknown severity goes to the end
// instead of being refused.
int severityRank(const std::string& severity) {
  if (severity == "error") return 0;
  if (severity == "warning") return 1;
  if (severity == "info") return 2;
  return 3;
}

// 0. Settings that cannot be used: every import, upload and clear refuses to
// run until they are corrected, and the rest of the list is built from the
// defaults that stand in for them.
void settingsItems(const Config& config, const AddItem& add) {
  if (!config.fault) return;
  add("error", "settings_unreadable",
      "The settings can't be used: " + config.fault->describe() +
          " \xE2\x80\x94 nothing is imported, backed up or cleared until this is corrected");
}

// 0. A run lock that cannot be taken, other than by a run under way: no
// import starts. The automatic run's kept failure, else what this call finds
// itself (a state folder no one could keep a record in).
void runLockItems(const std::string& stateDir, const AddItem& add) {
  const std::string remedy =
      "make the state folder and its lock file yours and writable (a run with sudo may have left them "
      "to another user)";
  // A kept failure settles the matter, since both branches return without trying the lock, so this
  // check adds at most one item. When the run only waited in vain, the advice on ownership is left
  // out because the lock file was not the obstacle.
  if (const auto kept = RunLockFailure::read(stateDir)) {
    if (kept->waitedOut) {
      add("error", "run_lock_failed",
          "The last automatic import waited for another import to end, in vain, and read no card \xE2\x80\x94 "
          "once that import has ended (stop it if it seems stuck), connect the card again");
      return;
    }
    add("error", "run_lock_failed",
        "The last automatic import could not start: cannot take the run lock: " + kept->reason +
            " \xE2\x80\x94 the card was not imported; " + remedy + ", then connect the card again");
    return;
  }
  // This really takes the lock for a moment. On success the caller owns the descriptor and must
  // close it, or the lock would stay held by this very check and could keep an import from
  // starting.
  auto lock = FileLock::take(fileio::join(stateDir, "lock"));
  if (lock) {
    ::close(lock.value());
    return;
  }
  // A lock held by someone else means a run is under way, which is a normal state and needs no
  // item.
  if (lock.error().heldElsewhere) return;
  add("error", "run_lock_failed",
      "No import can start: cannot take the run lock: " + lock.error().error.describe() + " \xE2\x80\x94 " +
          remedy);
}

// 1. The last run's errors.
void lastRunItems(const std::string& stateDir, const AddItem& add) {
  auto text = fileio::readFile(fileio::join(stateDir, "last_run.json"));
  if (!text) return;
  const json::Value doc = json::parse(*text);
  if (doc.is_discarded() || !doc.is_object()) return;
  auto errors = doc.find("errors");
  if (errors == doc.end() || !errors->is_number_integer()) return;
  // The JSON library keeps signed and unsigned integers apart, so each is compared in its own
  // type. An unsigned count too large for int64_t would turn negative if read as signed and pass
  // for "no errors".
  if (errors->is_number_unsigned() ? errors->get<uint64_t>() < 1 : errors->get<int64_t>() < 1) {
    return;
  }

  std::vector<std::string> names;
  bool allTexts = false;
  if (auto files = doc.find("error_files"); files != doc.end() && files->is_array()) {
    // One entry that is not a string rejects the whole list, and the message falls back to the
    // bare count. An empty array passes this test, which is why the emptiness of names is checked
    // separately below.
    allTexts = std::all_of(files->begin(), files->end(),
                           [](const json::Value& v) { return v.is_string(); });
    if (allTexts) {
      for (const auto& v : *files) names.push_back(v.get<std::string>());
    }
  }
  if (allTexts && !names.empty()) {
    std::string shown;
    // At most three names are spelled out: for a, b, c, d and e the text reads "a, b, c and 2
    // more", and for three or fewer the tail stays empty.
    for (size_t i = 0; i < names.size() && i < 3; ++i) {
      if (i > 0) shown += ", ";
      shown += names[i];
    }
    std::string more;
    if (names.size() > 3) more = " and " + std::to_string(names.size() - 3) + " more";
    add("warning", "last_run_errors",
        "Couldn't import " + shown + more +
            " — Quietframe retries on every connection; the SD card reader is a reliable "
            "fallback for stubborn files");
  } else {
    add("error", "last_run_errors",
        "Last import had " + errors->dump() + " error(s) — check the log");
  }
}

// 2. A camera card full of already-imported items.
void cameraCardItems(const Manifest& manifest, const AddItem& add) {
  auto skipped = decimal(ManifestLookups::lastCameraSkipped(manifest));
  // Exactly 500 items already give the hint. A missing or malformed count is treated like a small
  // one.
  if (!skipped || *skipped < 500) return;
  add("info", "camera_card_full",
      "The camera card carries " + std::to_string(*skipped) +
          " already-imported items — the computer re-reads their catalog on every connection, which is "
          "what makes connecting slow. Once everything shows protected, formatting the card "
          "in-camera makes connections fast.");
}

// The pending rows of a drive that the drive accepts.
std::vector<Manifest::PendingRow> drivePending(const Manifest& manifest, const MirrorSpec& mirror) {
  std::vector<Manifest::PendingRow> out;
  for (auto& row : manifest.pending(mirror.id)) {
    // The manifest selects rows by drive id alone, so the drive's own filter on the source name
    // has to be applied here, or files it does not take would count as waiting.
    if (mirror.accepts(row.srcName)) out.push_back(std::move(row));
  }
  return out;
}

// 3. Each configured drive: connected (seen now; same device as the archive?)
// or away.
void driveItems(Manifest& manifest, const Config& config, const World& world, Date now,
                const Census& census, const AddItem& add, std::vector<std::string>& seenKeys) {
  std::set<std::string> connected;
  std::vector<MirrorSpec> drives;
  std::map<std::string, std::string> refused;  // folder there, drive not: why
  for (const auto& found : world.drives) {
    if (!found.away) {
      connected.insert(found.mirror.id);
      drives.push_back(found.mirror);
    } else if (fileio::isDirectory(found.mirror.root)) {
      // The folder exists but the drive was not accepted as the configured one. The reason is kept
      // so that the "disconnected" message below can explain why a folder the user can see does
      // not count.
      refused.emplace(found.mirror.id, *found.away);
    }
  }
  // Only connected drives are compared, so two backups on one device are reported while both are
  // present. The result holds pairs of drives as well as the drives that share the archive's
  // device.
  const FailureDomain::Shared shared = FailureDomain::sharedDevices(config.archive, drives);
  for (const auto& [first, second] : shared.drivePairs) {
    add("warning", "same_failure_domain",
        "Backups '" + first + "' and '" + second +
            "' are on the same physical device — their copies are not independent, and one hardware "
            "failure could take both. For real redundancy, use different drives.");
  }

  for (size_t i = 0; i < config.mirrors.size(); ++i) {
    const auto& mirror = config.mirrors[i];
    // The loop follows the settings, not world.drives, because census.drivePending is read with
    // the same index further down. Skipping or reordering drives here would attach the wrong count
    // to a drive.
    const std::string seenKey = mirrorSeenPrefix + mirror.id;
    if (connected.count(mirror.id)) {
      // The key is only collected. The write is left to attention(), which first has to know that
      // the manifest is not damaged.
      seenKeys.push_back(seenKey);
      if (shared.withArchive.count(mirror.id)) {
        add("warning", "same_failure_domain",
            "Backup '" + mirror.id +
                "' is on the same physical device as the archive — one hardware failure could "
                "take both copies. For real redundancy, use a different drive.");
      }
      // The id was found in connected, and connected and drives were filled together, so the
      // search cannot come up empty and the dereference below holds.
      const auto here = std::find_if(drives.begin(), drives.end(), [&](const MirrorSpec& d) { return d.id == mirror.id; });
      if (const auto room = DriveFull::now(manifest, *here)) {
        std::string text = DriveFull::text(mirror.id, *room);
        // Overwrites the first character to start the sentence with a capital. This relies on
        // DriveFull::text returning a non-empty text that begins with the letter b, so a new
        // wording there has to be matched here.
        text[0] = 'B';
        add("warning", "drive_full", text + " \xE2\x80\x94 " + DriveFull::remedy);
      }
      continue;
    }

    std::string away;
    // The duration is told from one whole day on: last seen 36 hours ago reads "for 1 day", 72
    // hours ago "for 3 days". With no sighting, an unreadable stamp or less than a day, the
    // message just says "disconnected".
    if (auto seen = manifest.metaGet(seenKey)) {
      if (auto then = readStamp(*seen)) {
        const int64_t days = wholeDays(*then, now);
        if (days >= 1) away = " for " + std::to_string(days) + " day" + (days == 1 ? "" : "s");
      }
    }
    const int64_t waiting = census.drivePending[i];
    std::string waitingText;
    if (waiting > 0) {
      waitingText = " — " + std::to_string(waiting) + " file(s) waiting to be mirrored";
    }
    std::string why;
    if (auto it = refused.find(mirror.id); it != refused.end()) why = " (" + it->second + ")";
    add("warning", "mirror_disconnected",
        "Backup '" + mirror.id + "' is disconnected" + away + waitingText + why);
  }
}

// 4. Files short of their copies, with what each destination that lacks
// them needs (connect it, sign in, wait for the service...).
void protectionItems(const Manifest& manifest, const Config& config, const World& world,
                     const Census& census, const AddItem& add) {
  const Totals& totals = census.totals;
  // Nothing to tell for an empty library or when each file has its copies. Past this line the
  // difference printed below is at least 1.
  if (totals.total <= 0 || totals.protectedCount >= totals.total) return;
  std::vector<std::string> ids;
  for (const auto& [id, count] : census.lacking) {
    if (count > 0) ids.push_back(id);
  }
  // Puts the remedies in the order of destinationRank. Being stable, the sort leaves destinations
  // of equal rank in the order the census gave them.
  std::stable_sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
    return destinationRank(config, a) < destinationRank(config, b);
  });
  std::string remedies;
  for (const auto& id : ids) {
    remedies += (remedies.empty() ? "" : "; ") + lackNote(manifest, config, world, id).remedy;
  }
  // With 120 files of which 100 are protected, this reads "20 of 120 files". The general advice
  // stands in when no destination is recorded as lacking anything.
  add("warning", "under_protected",
      std::to_string(totals.total - totals.protectedCount) + " of " + std::to_string(totals.total) +
          " files have fewer verified copies than intended — " +
          (remedies.empty() ? "connect the backup and sync" : remedies));
}

// " — last try: <failure>" when the destination's last pass failed.
std::string lastTry(const Manifest& manifest, const std::string& destId) {
  auto failure = UploadFailures::last(manifest, destId);
  return failure ? " — last try: " + failure->text : "";
}

// 5. Google Photos.
void cloudItems(const Manifest& manifest, const Config& config, const World& world,
                const Census& census, const AddItem& add) {
  if (!config.cloudSync) return;
  // Three outcomes follow: signed in, where only a queue above zero is worth an info; never signed
  // in, which names the setup command; and a sign-in that existed but no longer works, which names
  // the problem.
  const auto signIn = CloudSignIn::state(manifest, world.googleToken);
  if (signIn.authorized) {
    const int64_t count = census.cloudQueued;
    if (count > 0) {
      add("info", "cloud_pending",
          std::to_string(count) + " file(s) not yet confirmed in Google Photos" +
              lastTry(manifest, CloudClient::destId));
    }
  } else if (!signIn.everSignedIn) {
    add("warning", "cloud_unauthorized",
        "Google Photos direct sync is on but not authorized — run: quietframe-native cloud setup");
  } else {
    // The problem is dereferenced without a test, so CloudSignIn::state must set it whenever it
    // reports a sign-in that was made once but is not authorized now.
    add("warning", "cloud_unauthorized",
        "Google Photos " + *signIn.problem + " — " + CloudSignIn::howToSignIn);
  }
}

// 6. Each configured remote.
void remoteItems(const Manifest& manifest, const Config& config, const World& world,
                 const Census& census, const AddItem& add) {
  for (size_t i = 0; i < config.remotes.size(); ++i) {
    // The index also selects the entry in census.remotePending, so the census must have been taken
    // with the same list of remotes in the same order.
    const auto& remote = config.remotes[i];
    if (world.remoteKeys(remote.id)) {
      const int64_t count = census.remotePending[i].backlog;
      if (count > 0) {
        add("info", "remote_pending",
            std::to_string(count) + " file(s) not yet copied to offsite backup '" + remote.id +
                "'" + lastTry(manifest, remote.id));
      }
    } else if (auto damaged = world.keysDamage()) {
      // The damage is asked of the stored keys as a whole, not of one remote, so each remote left
      // without keys gets this error. It is tested before the milder "no credentials yet", which
      // would wrongly suggest that no key was ever added.
      add("error", "remote_unauthorized",
          "Offsite backup '" + remote.id + "' gets no copies: " + *damaged + " — " +
              RemoteSecrets::damageRemedy);
    } else {
      add("warning", "remote_unauthorized",
          "Offsite backup '" + remote.id +
              "' has no credentials yet — add its access key to start copying");
    }
  }
}

// 8. Verification age.
void auditItems(const Manifest& manifest, Date now, const AddItem& add) {
  // Gives the age in days only when it exceeds the limit. Exactly 30 days is still fine, one
  // second more reports 30, and 31 days and 5 hours reports 31. An unreadable stamp or one in the
  // future gives nothing.
  auto elapsedBeyondLimit = [&](const std::string& stamp) -> std::optional<int64_t> {
    auto then = readStamp(stamp);
    if (!then || now - *then <= auditMaxAge) return std::nullopt;
    return wholeDays(*then, now);
  };
  if (auto last = manifest.metaGet(AuditMeta::lastFullAuditAt)) {
    if (auto days = elapsedBeyondLimit(*last)) {
      add("info", "audit_stale",
          "Full byte verification is " + std::to_string(*days) +
              " days old — due for a Verify All");
    }
    // A recorded full audit ends the check even if it is recent or its stamp cannot be read, so
    // "audit_never" is left to libraries with no such record.
    return;
  }
  const auto first = ManifestLookups::firstImportTime(manifest);
  if (!first) return;
  if (auto days = elapsedBeyondLimit(*first)) {
    add("info", "audit_never",
        "Photos imported " + std::to_string(*days) +
            " days ago haven't been re-checked since — run Verify All");
  }
}

}  // namespace

void stagingAttention(const Manifest& manifest, const Config& config, const World& world,
                      const AddItem& add) {
  if (auto reason = config.stagingBlocked()) {
    add("warning", "staging_blocked",
        "The local library is off, but " + *reason +
            " — Quietframe keeps every photo on this computer until one does");
  }
  // An empty value is the normal record that there was room, so the key's presence alone is not
  // enough.
  if (auto noRoom = manifest.metaGet(stagingNoRoomKey); noRoom && !noRoom->empty()) {
    add("warning", "staging_no_room",
        *noRoom + " — free up space or connect a backup drive and sync, then import again");
  }

  std::set<std::string> released;
  // Only files whose archive copy was released can lack a source here, so an empty set ends the
  // work before any pending rows are read.
  for (auto& key : ManifestArchive::evictedKeys(manifest)) released.insert(std::move(key));
  if (released.empty()) return;

  const std::vector<MirrorSpec> readable = world.connectedMirrors();
  // Counts the rows whose bytes cannot be found now. It works on any row type with key, destPath
  // and size. The set lookup comes first so that ByteSource::locate runs just for released files.
  auto stranded = [&](const auto& rows) {
    int64_t count = 0;
    for (const auto& row : rows) {
      if (!released.count(row.key)) continue;
      if (!ByteSource::locate(manifest, row.key, row.destPath, row.size, readable)) ++count;
    }
    return count;
  };
  auto note = [&](int64_t count, const std::string& destination) {
    if (count < 1) return;
    add("info", "no_source",
        std::to_string(count) + " photo(s) can't reach " + destination +
            " until a backup drive that holds them is connected");
  };

  // Pending drive rows name their key quickKey, so they are copied into this shape to fit the
  // shared counter.
  struct KeyedRow {
    std::string key;
    std::string destPath;
    int64_t size;
  };
  // All configured drives are examined, connected or not, whereas the remotes below are limited to
  // the connected ones. A photo missing at several destinations is counted once for each of them.
  for (const auto& mirror : config.mirrors) {
    std::vector<KeyedRow> rows;
    for (const auto& r : drivePending(manifest, mirror)) {
      rows.push_back({r.quickKey, r.destPath, r.size});
    }
    note(stranded(rows), "backup '" + mirror.id + "'");
  }
  if (config.cloudSync) {
    note(stranded(CloudSync::pendingRows(manifest, config.cloudExtensions, false)),
         "Google Photos");
  }
  for (const auto& remote : world.connectedRemotes()) {
    note(stranded(RemoteSync::pendingRows(manifest, remote, false)),
         "offsite backup '" + remote.id + "'");
  }
}

// 10. Records of an earlier version, read as they stand: the next run or
// sync upgrades them.
void recordsVersionItems(const Manifest& manifest, const AddItem& add) {
  // The file count is read only after this test, so a manifest with current records costs no extra
  // query.
  if (!manifest.olderRecords()) return;
  const int64_t photos = manifest.stats().files;
  add("info", "records_upgrade_due",
      "The records of " + std::to_string(photos) + (photos == 1 ? " photo were" : " photos were") +
          " written by an earlier version of Quietframe \xE2\x80\x94 the next import or sync upgrades "
          "them (about a minute for a million photos)");
}

// 9. The trust lists that cannot be read: until they are replaced nothing is
// imported automatically.
void trustListItems(const std::string& stateDir, const AddItem& add) {
  // The two lists are checked independently, so both can be damaged at once and give two errors
  // with the same code but different advice.
  if (auto damaged = Trust::damage(stateDir, Trust::cardsFile)) {
    add("error", "trust_list_damaged",
        *damaged + " — it trusts no card; approve your cards again (the damaged list is then kept "
                   "beside it)");
  }
  if (auto damaged = Trust::damage(stateDir, Trust::camerasFile)) {
    add("error", "trust_list_damaged",
        *damaged + " — it trusts no camera; approve your cameras again (the damaged list is then "
                   "kept beside it)");
  }
}

std::vector<AttentionItem> attention(Manifest& manifest, const Config& config, const World& world,
                                     const std::string& stateDir, Date now) {
  // Takes the census itself and passes it on, so both forms produce the same list from the same
  // manifest, settings and world.
  return attention(manifest, config, world, stateDir, now, census(manifest, config, world));
}

std::vector<AttentionItem> attention(Manifest& manifest, const Config& config, const World& world,
                                     const std::string& stateDir, Date now, const Census& census) {
  std::vector<AttentionItem> items;
  // The callback refers to the local list, so a check may use it during its call but must not keep
  // it.
  const AddItem add = [&items](const std::string& severity, const std::string& code,
                               const std::string& message) {
    items.push_back({severity, code, message});
  };

  // Filled by driveItems and written at the very end, once damage has been ruled out.
  std::vector<std::string> seenKeys;
  settingsItems(config, add);
  runLockItems(stateDir, add);
  lastRunItems(stateDir, add);
  cameraCardItems(manifest, add);
  driveItems(manifest, config, world, now, census, add, seenKeys);
  // This check returns a finished item instead of using the callback. Its place after the drives
  // fixes where it stands among items of equal severity.
  if (auto damaged = damagedCopiesItem(manifest, Rule(manifest, config, world))) items.push_back(*damaged);
  protectionItems(manifest, config, world, census, add);
  cloudItems(manifest, config, world, census, add);
  remoteItems(manifest, config, world, census, add);
  if (config.archiveMode == "staging") stagingAttention(manifest, config, world, add);
  auditItems(manifest, now, add);
  trustListItems(stateDir, add);
  recordsVersionItems(manifest, add);

  // Stability keeps the order of the calls above within one severity: a "same_failure_domain"
  // warning stays ahead of "under_protected", and an error from the trust lists still rises above
  // both.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return severityRank(a.severity) < severityRank(b.severity);
  });
  // Asked after every read above, so that damage any of them met is told;
  // and a damaged file is never written into, not even the drives' sightings.
  if (auto problem = manifestDamage(manifest)) {
    // Inserted after the sort, because sorting it with the rest would leave it behind errors that
    // were added earlier. Returning here skips the writes below.
    items.insert(items.begin(), manifestDamagedItem(manifest.path(), *problem));
    return items;
  }
  // The result is dropped on purpose of the list: a failed write costs only the sighting, and a
  // later list may then overstate how long the drive has been away.
  for (const std::string& key : seenKeys) (void)manifest.metaSet(key, localtime::isoTimestamp(now));
  return items;
}

// Damage met by this connection takes precedence over the kept record. A record without a problem
// counts the same as no record.
std::optional<std::string> manifestDamage(const Manifest& manifest) {
  if (auto met = manifest.damage()) return met;
  const auto record = ManifestCheck::recordFor(manifest.path());
  if (record && record->problem) return record->problem;
  return std::nullopt;
}

AttentionItem manifestDamagedItem(const std::string& path, const std::string& problem) {
  return {"error", "manifest_damaged",
          "The manifest " + path + " is damaged (" + problem +
              ") \xE2\x80\x94 no card is judged and nothing is deleted until it is restored; "
              "restore the records from a backup (records restore --from DRIVE)"};
}

// Shares its code with real damage, so anything that reacts to "manifest_damaged" treats both
// alike and only the message tells them apart.
AttentionItem strayFileItem(const std::string& path, const ManifestSideFiles::Stray& stray) {
  return {"error", "manifest_damaged",
          "The manifest " + path + " cannot be opened as it is: " + stray.file + " beside it is not its own (" +
              stray.why + ") \xE2\x80\x94 no card is judged and nothing is deleted while it is there; " +
              ManifestSideFiles::remedy(stray)};
}

// Starting from an explicit array makes an empty list come out as [] and not as null.
json::Value attentionJson(const std::vector<AttentionItem>& items) {
  json::Value out = json::Value::array();
  for (const auto& item : items) out.push_back(item.json());
  return out;
}

}  // namespace ProtectionModel
}  // namespace qf
