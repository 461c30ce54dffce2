// The status document's destinations: protection with the backup drives,
// Google Photos and the remotes.
#include <map>
#include <optional>
#include <set>

#include "engine/core/remote_secrets.h"
#include "engine/devices/failure_domains.h"
#include "engine/offsite/cloud_client.h"
#include "engine/offsite/cloud_sign_in.h"
#include "engine/offsite/upload_failure.h"
#include "engine/protection/attention.h"
#include "engine/protection/drive_full.h"
#include "engine/protection/status_sections.h"

namespace qf::StatusSections {
namespace {

// One configured drive joined with how it was found. The found map and the shared devices cover
// all drives and are worked out once by protection(), then passed in for each drive.
json::Value mirrorJson(const Manifest& manifest, const MirrorSpec& drive, int64_t pending,
                       const std::map<std::string, DriveIdentity::Found>& found,
                       const FailureDomain::Shared& shared) {
  const auto it = found.find(drive.id);
  // A configured drive without an entry in the map counts as not connected. When this is true, the
  // iterator is known to point at an entry, which the space check below relies on.
  const bool connected = it != found.end() && !it->second.away;
  const bool needsTrust = it != found.end() && it->second.needsTrust;
  json::Value reason = nullptr, kind = nullptr;
  if (!connected && it != found.end()) {
    reason = *it->second.away;
    kind = DriveIdentity::awayName(it->second.kind);
  } else if (!connected) {
    // With no entry there is no reason text to pass on. The kind falls back to unreadable, so that
    // a null kind still means a connected drive and nothing else.
    kind = DriveIdentity::awayName(DriveIdentity::Away::unreadable);
  }
  // A connected drive that ran out of space: what it has and what waits.
  json::Value full = nullptr;
  // Asked only of a connected drive, as free space cannot be measured on one that is away. The
  // mirror passed is the one found, not the configured one.
  if (connected) {
    if (const auto room = DriveFull::now(manifest, it->second.mirror))
      full = {{"free", *room->free}, {"waiting", room->waiting}, {"waiting_bytes", room->waitingBytes}};
  }
  // "last_seen" is whatever the manifest holds at this moment, under the prefix plus the drive's
  // id. "same_device_as_archive" is false for a drive that is away, because only connected drives
  // were compared; false there does not prove a separate device.
  return {{"id", drive.id},
          {"path", drive.root},
          {"connected", connected},
          {"not_connected_reason", reason},
          {"not_connected_kind", kind},
          {"needs_trust", needsTrust},
          {"full", std::move(full)},
          {"last_seen", orNull(manifest.metaGet(ProtectionModel::mirrorSeenPrefix + drive.id))},
          {"pending", pending},
          {"verified_copies", manifest.destVerifiedCount(drive.id)},
          {"required", drive.required},
          {"same_device_as_archive", connected && shared.withArchive.count(drive.id) > 0}};
}

// The destination's last failure in words, or null.
json::Value lastError(const Manifest& manifest, const std::string& destId) {
  auto failure = UploadFailures::last(manifest, destId);
  return failure ? json::Value(failure->text) : json::Value(nullptr);
}

}  // namespace

// Works in three steps: reduce the drives found to one entry per id, compare the connected ones
// with the archive's device, then write one object per configured drive in the order of the
// settings.
json::Value protection(const Manifest& manifest, const Config& config, const World& world,
                       const ProtectionModel::Census& census) {
  // By id, how each drive was found (connected when any drive of that id is).
  std::map<std::string, DriveIdentity::Found> away;
  for (auto& found : world.drives) {
    // A connected find replaces what the id had, while an away find is added only when the id is
    // new. So away then connected, and connected then away, both end as connected; of two away
    // finds the first one's reason is kept. Despite its name, the map holds connected drives too.
    if (!found.away) away.insert_or_assign(found.mirror.id, found);
    else away.emplace(found.mirror.id, found);
  }
  std::vector<MirrorSpec> connected;
  // Going through the map instead of world.drives gives each id once, so a drive found twice is
  // not compared with itself.
  for (const auto& [id, found] : away) {
    if (!found.away) connected.push_back(found.mirror);
  }
  const FailureDomain::Shared shared = FailureDomain::sharedDevices(config.archive, connected);
  json::Value mirrors = json::Value::array();
  for (size_t i = 0; i < config.mirrors.size(); ++i) {
    // drivePending is matched to the mirrors by position, not by id. The census must come from the
    // same settings, or counts land on the wrong drive or the index runs past the end.
    mirrors.push_back(mirrorJson(manifest, config.mirrors[i], census.drivePending[i], away, shared));
  }
  const auto& totals = census.totals;
  return {{"required_copies", config.requiredCopies},
          {"fully_protected", totals.protectedCount},
          {"total", totals.total},
          {"mirrors", std::move(mirrors)}};
}

// A sign-in problem is passed on only after a first sign-in; someone who never set up the service
// gets null instead of an error. "queued" comes from the census, while "confirmed" is counted in
// the manifest here.
json::Value cloud(const Manifest& manifest, const Config& config, const World& world,
                  const ProtectionModel::Census& census) {
  const auto signIn = CloudSignIn::state(manifest, world.googleToken);
  return {{"enabled", config.cloudSync},
          {"authorized", signIn.authorized},
          {"sign_in_problem", signIn.everSignedIn ? orNull(signIn.problem) : json::Value(nullptr)},
          {"confirmed", manifest.destVerifiedCount("gphotos")},
          {"albums", config.cloudAlbums},
          {"queued", census.cloudQueued},
          {"last_error", lastError(manifest, CloudClient::destId)},
          {"last_sync", orNull(manifest.metaGet("cloud_last_sync"))}};
}

// As with the drives, remotePending is matched by position and needs a census of the same
// settings.
json::Value remotes(const Manifest& manifest, const Config& config, const World& world,
                    const ProtectionModel::Census& census) {
  json::Value out = json::Value::array();
  for (size_t i = 0; i < config.remotes.size(); ++i) {
    const auto& remote = config.remotes[i];
    const auto& counts = census.remotePending[i];
    // "authorized" says only that keys for this id are at hand, not that the remote accepts them;
    // a failed pass shows in "last_error". The sync time is kept per remote: id "r1" reads
    // "remote_last_sync_r1".
    out.push_back({{"id", remote.id},
                   {"bucket", remote.bucket},
                   {"region", remote.region},
                   {"prefix", remote.prefix},
                   {"endpoint", orNull(remote.endpoint)},
                   {"required", remote.required},
                   {"authorized", world.remoteKeys(remote.id).has_value()},
                   {"pending", counts.pending},
                   {"backlog", counts.backlog},
                   {"verified_copies", manifest.destVerifiedCount(remote.id)},
                   {"last_error", lastError(manifest, remote.id)},
                   {"last_sync", orNull(manifest.metaGet("remote_last_sync_" + remote.id))}});
  }
  return out;
}

}  // namespace qf::StatusSections
