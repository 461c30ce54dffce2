/*
 * Brings the copies at the backup drives, Google Photos and the offsite remotes up to date in one
 * pass. Settings, records and a World taken from them come first and serve the steps that follow.
 * The copying steps run without the run lock; repair, the purge of deleted files and staging
 * eviction run under it. A failed step sets `failed` and the pass goes on, so one destination
 * cannot hold up the next; the flag becomes the exit code. The protection totals are counted last.
 */
#include "engine/runs/sync_pass.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>

#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/human_bytes.h"
#include "engine/core/remote_secrets.h"
#include "engine/core/state_files.h"
#include "engine/core/state_open.h"
#include "engine/core/test_points.h"
#include "engine/importing/mirrors.h"
#include "engine/offsite/cloud_albums.h"
#include "engine/offsite/cloud_sign_in.h"
#include "engine/offsite/cloud_upload.h"
#include "engine/offsite/remote_sync.h"
#include "engine/platform/notifier.h"
#include "engine/protection/census.h"
#include "engine/protection/drive_full.h"
#include "engine/protection/records_drive_copies.h"
#include "engine/protection/records_remote_copies.h"
#include "engine/protection/staging.h"
#include "engine/runs/camera_run_support.h"
#include "engine/runs/end_of_run.h"
#include "engine/runs/guarded_step.h"

namespace qf::Runner {

int syncAll(const std::string& stateDir, const Peers& peers) {
  std::optional<Config> settings = StateOpen::settings(stateDir);
  if (!settings) return 1;
  Config& config = *settings;
  StateFiles state(stateDir, std::make_shared<DesktopNotifier>());
  // Its statements wait for an import that writes beside it: a copy row or
  // a claim that met the import's lock would be lost.
  auto opened = StateOpen::runManifest(state, StateOpen::Use::checked);
  if (!opened) return 1;
  Manifest& manifest = *opened;
  const World world = World::take(config, &manifest);
  // `failed` decides the exit code. `worked` tells whether some destination was there to be tried,
  // even if it went wrong, and decides whether the "nothing to sync" message ends the pass.
  bool failed = false;
  bool worked = false;

  // This list also serves as the sources of the cloud upload, for the archive repair and for the
  // second state replication after eviction.
  const std::vector<MirrorSpec> drives = connectedDrives(state, world);
  if (!config.mirrors.empty() && drives.empty()) {
    std::cout << "mirrors: none connected (their backlog waits)\n";
  } else if (!drives.empty()) {
    if (!guardedStep(state, "backup drives", [&] {
      // The record tells, while the pass copies and should it be killed,
      // how far each drive got: written anew whenever a copy is made.
      const auto progress = [&state, written = int64_t{-1}](const std::string& id, int64_t handled, int64_t total,
                                                            const Mirrors::SyncResult& sofar) mutable {
        // The last argument forces the write when the copied count moved. `written` starts at -1,
        // so the first report is forced too: counts of 0, 0, 1 give true, false, true.
        state.writeProgress({{"active", true}, {"kind", "sync"}, {"source", id}, {"done", handled},
                             {"total", total}, {"copied", sofar.copied}},
                            sofar.copied != written);
        written = sofar.copied;
        if (sofar.copied >= 1) TestPoints::reached(TestPoints::syncCopied);
      };
      const auto results = Mirrors::sync(manifest, config.archive, drives, std::nullopt, progress);
      state.clearProgressIfMine();
      std::map<std::string, int64_t> noSpace;
      // Done after the sync, so that the state taken to the drives can include the copies just
      // recorded.
      Mirrors::replicateState(manifest, config.archive, drives, RecordsBackup::toDrives);
      for (const auto& [id, r] : results) {  // std::map: ascending ids
        std::cout << id << ": " << r.copied << " copied, " << r.errors << " errors";
        if (r.noSource >= 1) std::cout << ", " << r.noSource << " missing from archive";
        std::cout << Mirrors::lostClause(r);
        std::cout << "\n";
        failed = failed || r.errors >= 1;
        // Kept for each drive in the results, with 0 for one that had room, so noteFullDrives sees
        // those as well as the full ones.
        noSpace[id] = r.noSpace;
      }
      for (const auto& full : noteFullDrives(manifest, drives, noSpace))
        std::cout << full << " \xE2\x80\x94 " << DriveFull::remedy << "\n";
    })) failed = true;
    // Set even when the step failed: drives were connected, so "nothing to sync" would be untrue.
    worked = true;
  }
  std::cout << std::flush;

  if (config.cloudSync) {
    // Three ways on: a client runs the sync, an unusable token is recorded, told and counted as a
    // failure, and for other reasons this block prints nothing and moves neither flag.
    auto made = cloudClientOrWhy(state, world, peers);
    if (made.ok()) {
      CloudClient& client = *made.value();
      if (!guardedStep(state, "google photos", [&] {
        CloudSync::SyncOptions options;
        options.cloudExtensions = config.cloudExtensions;
        // At least one worker, whatever the settings say: 0 or -2 becomes 1.
        options.workers = std::max<int64_t>(1, config.cloudWorkers);
        options.sources = drives;
        const CloudSync::Result r = CloudSync::sync(manifest, client, options, std::cerr);
        for (const auto& line : cloudLines("google photos: ", r, false)) std::cout << line << "\n";
        // A sign-in failure can come with no file errors, so it is looked at on its own. It fails
        // the pass and skips the tag albums, which would use the same client.
        const bool signIn = r.failure && r.failure->kind == UploadFailure::Kind::signIn;
        failed = failed || r.errors >= 1 || signIn;
        if (!signIn) {
          const auto tags = CloudSync::applyTagAlbums(manifest, client);
          if (tags.added >= 1) std::cout << "google photos: " << tags.added << " added to tag albums\n";
        }
      })) failed = true;
      worked = true;
      std::cout << std::flush;
    } else if (auto why = unusableToken(world, made.error())) {
      // Written to the records under the destination's id, so the reason outlasts this pass and
      // its printed line.
      UploadFailures::remember(manifest, CloudClient::destId, why);
      std::cout << "Google Photos " << why->text << " — " << CloudSignIn::howToSignIn << "\n"
                << std::flush;
      failed = true;
      worked = true;
    }
  }

  const auto keysDamaged = world.keysDamage();
  for (const RemoteSpec& remote : config.remotes) {
    const auto creds = world.remoteKeys(remote.id);
    // A remote without keys is passed over silently, as not set up. If the key store is damaged,
    // its keys may have been lost, so this is told and fails the pass.
    if (!creds && keysDamaged) {
      std::cout << "offsite '" << remote.id << "': not synced — " << *keysDamaged << "; "
                << RemoteSecrets::damageRemedy << "\n"
                << std::flush;
      failed = true;
      worked = true;
    }
    if (!creds) continue;
    if (!guardedStep(state, "offsite '" + remote.id + "'", [&] {
      RemoteSync::Options options;
      options.workers = 4;
      const RemoteSync::Result r =
          RemoteSync::sync(manifest, config, world, remote, *creds, *peers.s3, options);
      // The failure text is added just when there were errors. Files another run is sending are
      // named apart and do not fail the pass.
      std::cout << "offsite '" << remote.id << "': " << r.uploaded << " uploaded + verified, "
                << r.errors << " errors, " << r.skipped << " skipped"
                << (r.errors >= 1 && r.failure ? " — " + r.failure->text : "")
                << (r.heldElsewhere >= 1 ? ", " + std::to_string(r.heldElsewhere) + " being sent by another run" : "")
                << "\n"
                << std::flush;
      failed = failed || r.errors >= 1;
    })) failed = true;
    worked = true;
  }

  // Follows the uploads, so the records sent can include them. It leaves `worked` alone: this step
  // by itself does not count as a sync.
  if (!guardedStep(state, "records backup",
                   [&] { RecordsBackup::toRemotes(manifest, world, *peers.s3); }))
    failed = true;
  std::cout << std::flush;
  // Returns before the lock is taken, so a pass that found no destination does no repair, purge or
  // eviction and prints no totals.
  if (!worked) {
    // Configured drives that are away (or not yet known as the drives) are
    // not a missing setup: the user is told they are not connected.
    std::cout << (config.mirrors.empty()
                      ? "nothing to sync — add a backup drive, Google Photos or offsite storage\n"
                      : "nothing to sync — no backup drive is connected\n");
    return 1;
  }

  // Taken this late so that the long copying above does not keep an import waiting. The value is a
  // file descriptor, which has to be closed by hand below.
  if (const auto lock = state.takeLock()) {
    if (repairArchive(state, manifest, config, world, drives, peers) >= 1) failed = true;
    purgeDeleted(state, manifest, config, world, peers);
    const Staging::EvictResult evicted = Staging::evict(manifest, config, world, false, false);
    if (evicted.evicted >= 1) {
      std::cout << "staging: " << evicted.evicted << " file(s) protected elsewhere, "
                << humanBytes(evicted.bytes) << " freed\n"
                << std::flush;
      // Eviction comes after the first replication and changes what is in staging, so the drives
      // get the state again; with nothing evicted this is not needed.
      Mirrors::replicateState(manifest, config.archive, drives, RecordsBackup::toDrives);
    }
    ::close(lock.value());  // a card run that starts now need not wait for the rest of the pass
  } else if (lock.error().heldElsewhere) {
    state.log("an import is running: damaged archive files, Recently Deleted and the staging area wait for the "
              "next pass");
  } else {
    state.log("ERROR: cannot take the run lock: " + lock.error().error.describe() +
              " \xE2\x80\x94 damaged archive files, Recently Deleted and the staging area wait for the next pass");
    failed = true;
  }

  // Counted after repair, purge and eviction, so the line tells what they left. Files short of
  // copies do not change the exit code.
  const auto totals = ProtectionModel::census(manifest, config, world).totals;
  std::cout << "protection: " << totals.protectedCount << " of " << totals.total
            << " files have their required verified copies\n";
  return failed ? 1 : 0;
}

}  // namespace qf::Runner
