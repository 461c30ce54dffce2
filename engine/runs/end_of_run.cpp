/*
 * Does the work at the end of a run: sends files to the offsite remotes and Google Photos, purges
 * deleted photos, evicts staged files and restores damaged archive copies. For uploads, session
 * ids become file keys, the keys held for a destination are added, and that destination's sync is
 * given the resulting set. autoCloud runs autoRemotes first and appends its own outcome, so one
 * list holds both kinds, and uploadErrors turns such a list into one number. The steps share the
 * manifest and the state log, and report through log lines and counts.
 */
#include "engine/runs/end_of_run.h"

#include <algorithm>
#include <iostream>
#include <memory>

#include "engine/core/human_bytes.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/remote_secrets.h"
#include "engine/importing/archive_repair.h"
#include "engine/importing/mirrors.h"
#include "engine/offsite/cloud_albums.h"
#include "engine/offsite/cloud_sign_in.h"
#include "engine/offsite/token_file.h"
#include "engine/offsite/cloud_upload.h"
#include "engine/offsite/remote_fetch.h"
#include "engine/offsite/remote_sync.h"
#include "engine/protection/records_drive_copies.h"
#include "engine/protection/records_remote_copies.h"
#include "engine/protection/staging.h"
#include "engine/protection/trash_purge.h"
#include "engine/protection/purge_services.h"

namespace qf::Runner {

namespace {

// The run's keys and those `held` names for `destId`.
std::set<std::string> keysFor(const std::set<std::string>& runs, const Held& held,
                              const std::string& destId) {
  // A copy, since each destination gets its own additions: keys held for one must not reach the
  // sync of another.
  std::set<std::string> keys = runs;
  for (const auto& lack : held) {
    if (lack.destId == destId) keys.insert(lack.keys.begin(), lack.keys.end());
  }
  return keys;
}

bool needsSignIn(const std::optional<UploadFailure>& failure) {
  return failure && failure->kind == UploadFailure::Kind::signIn;
}

std::string heldText(int64_t held) {
  return held >= 1 ? ", " + std::to_string(held) + " being sent by another run" : "";
}

}  // namespace

Result<std::unique_ptr<CloudClient>, CloudError> cloudClientOrWhy(const StateFiles& state,
                                                                  const World& world,
                                                                  const Peers& peers) {
  // The empty text matters: unusableToken takes it to mean that there is no lost sign-in to
  // report.
  if (!peers.googleSend) return CloudError{CloudError::Kind::notAuthorized, ""};
  return CloudClient::fromToken(world.googleToken, state.stateDir(), peers.apiBase, peers.tokenURL,
                                peers.googleSend);
}

std::unique_ptr<CloudClient> cloudClient(const StateFiles& state, const World& world,
                                         const Peers& peers) {
  auto made = cloudClientOrWhy(state, world, peers);
  return made.ok() ? std::move(made).value() : nullptr;
}

std::optional<UploadFailure> unusableToken(const World& world, const CloudError& why) {
  if (why.kind != CloudError::Kind::notAuthorized || why.text.empty()) return std::nullopt;
  const auto& token = world.googleToken;
  // A token that was read well, or that never existed, is no lost sign-in; only one that is there
  // but failed to load becomes a failure.
  if (token.ok() || token.error().missing) return std::nullopt;
  return UploadFailures::ofCloud(why);
}

int64_t uploadErrors(const OffsiteOutcomes& outcomes) {
  int64_t errors = 0;
  // A needed sign-in counts as at least one error: 0 errors with one gives 1, while 3 errors with
  // one stay 3.
  for (const auto& o : outcomes) errors += std::max<int64_t>(o.errors, needsSignIn(o.failure) ? 1 : 0);
  return errors;
}

std::vector<std::string> cloudLines(const std::string& prefix, const CloudSync::Result& r,
                                    bool quiet) {
  std::vector<std::string> lines;
  // Quiet drops the count line only when nothing was uploaded, failed or held by another run;
  // skipped files alone do not bring it back. The sign-in line below appears either way.
  if (!quiet || r.uploaded >= 1 || r.errors >= 1 || r.heldElsewhere >= 1) {
    std::string line = prefix + std::to_string(r.uploaded) + " uploaded + confirmed, " +
                       std::to_string(r.errors) + " errors, " + std::to_string(r.skipped) +
                       " skipped";
    // A sign-in failure is left off here because it gets a line of its own, with how to sign in.
    if (r.failure && r.errors >= 1 && !needsSignIn(r.failure)) line += " — " + r.failure->text;
    lines.push_back(line + heldText(r.heldElsewhere));
  }
  if (needsSignIn(r.failure)) {
    lines.push_back("Google Photos " + r.failure->text + " — " + CloudSignIn::howToSignIn);
  }
  return lines;
}

std::set<std::string> runKeys(const Manifest& manifest, const std::vector<int64_t>& sessionIds) {
  std::set<std::string> keys;
  for (int64_t id : sessionIds) {
    for (auto& key : ManifestLookups::sessionKeys(manifest, id)) keys.insert(std::move(key));
  }
  return keys;
}

bool remoteRecordsDue(const Manifest& manifest, const World& world,
                      const std::vector<int64_t>& sessionIds, const OffsiteOutcomes& outcomes) {
  const std::vector<RemoteSpec> remotes = world.connectedRemotes();
  if (remotes.empty() || sessionIds.empty()) return false;
  for (const auto& o : outcomes) {
    const bool remote = std::any_of(remotes.begin(), remotes.end(),
                                    [&o](const RemoteSpec& r) { return r.id == o.destId; });
    if (remote && o.uploaded >= 1) return true;
  }
  // Without an upload the records are still due when the sessions recorded any key. The loop above
  // matters for a run with no keys of its own that sent held ones.
  return !runKeys(manifest, sessionIds).empty();
}

OffsiteOutcomes autoRemotes(StateFiles& state, Manifest& manifest, const Config& config,
                            const World& world, const std::vector<int64_t>& sessionIds,
                            const Peers& peers, const Held& held, RemoteRecords records) {
  OffsiteOutcomes outcomes;
  // Logged before the early return, so damaged keys are reported even when they leave no remote
  // connected. With no remotes in the settings there is nothing to report.
  if (auto damaged = world.keysDamage(); damaged && !config.remotes.empty()) {
    state.log("ERROR: the offsite backups get no copies: " + *damaged + "; " +
              RemoteSecrets::damageRemedy);
  }
  const std::vector<RemoteSpec> remotes = world.connectedRemotes();
  if (remotes.empty() || sessionIds.empty()) return outcomes;
  const std::set<std::string> recorded = runKeys(manifest, sessionIds);
  for (const RemoteSpec& remote : remotes) {
    const std::set<std::string> keys = keysFor(recorded, held, remote.id);
    // A remote skipped here, or below for lack of credentials, leaves no outcome, so it adds
    // nothing to the error count.
    if (keys.empty()) continue;
    const auto creds = world.remoteKeys(remote.id);
    if (!creds) continue;
    RemoteSync::Options options;
    options.onlyKeys = keys;
    options.workers = 4;
    options.progress = [&](int64_t done, int64_t total) {
      state.writeProgress({{"active", true}, {"kind", "sync"}, {"source", remote.id},
                           {"done", done}, {"total", total}},
                          false);
    };
    const RemoteSync::Result r =
        RemoteSync::sync(manifest, config, world, remote, *creds, *peers.s3, options);
    // Cleared after each remote, so the progress of one does not stay shown while the next is
    // prepared or after the last.
    state.clearProgressIfMine();
    if (r.uploaded >= 1 || r.errors >= 1 || r.heldElsewhere >= 1) {
      state.log("offsite '" + remote.id + "': " + std::to_string(r.uploaded) + " uploaded + verified, " +
                std::to_string(r.errors) + " errors" +
                (r.errors >= 1 && r.failure ? " — " + r.failure->text : "") + heldText(r.heldElsewhere));
    }
    outcomes.push_back({remote.id, r.uploaded, r.errors, r.heldElsewhere, r.failure, std::nullopt});
  }
  // The records go out after the loop, once for all remotes, and only when the caller chose this
  // order; with another value of `records` none are sent here.
  if (records == RemoteRecords::afterUploads &&
      remoteRecordsDue(manifest, world, sessionIds, outcomes))
    RecordsBackup::toRemotes(manifest, world, *peers.s3);
  return outcomes;
}

OffsiteOutcomes autoCloud(StateFiles& state, Manifest& manifest, const Config& config,
                          const World& world, const std::vector<int64_t>& sessionIds,
                          const Peers& peers, const Held& held, RemoteRecords records) {
  OffsiteOutcomes outcomes =
      autoRemotes(state, manifest, config, world, sessionIds, peers, held, records);
  if (!config.cloudSync || sessionIds.empty()) return outcomes;
  const std::set<std::string> keys = keysFor(runKeys(manifest, sessionIds), held, CloudClient::destId);
  if (keys.empty()) return outcomes;
  // The destination is still listed, with a note in place of counts, so that the caller can tell
  // why nothing was sent.
  if (!config.cloudAuto) {
    outcomes.push_back(
        {.destId = CloudClient::destId, .note = "automatic uploads to Google Photos are off — a sync sends them"});
    return outcomes;
  }
  OffsiteOutcome outcome{CloudClient::destId};
  auto made = cloudClientOrWhy(state, world, peers);
  if (!made.ok()) {
    // Never signed in (or no transport): the attention items say so. A
    // token file that is there but cannot be used is a lost sign-in.
    if ((outcome.failure = unusableToken(world, made.error()))) {
      UploadFailures::remember(manifest, CloudClient::destId, outcome.failure);
      state.log("Google Photos " + outcome.failure->text + " — " + CloudSignIn::howToSignIn);
    }
    outcomes.push_back(outcome);
    return outcomes;
  }
  // `client` borrows from `made`, which keeps ownership until the function returns.
  CloudClient& client = *made.value();
  CloudSync::SyncOptions options;
  options.cloudExtensions = config.cloudExtensions;
  options.onlyKeys = keys;
  options.workers = std::max<int64_t>(1, config.cloudWorkers);
  options.sources = world.connectedMirrors();
  const CloudSync::Result r = CloudSync::sync(manifest, client, options, std::cerr);
  for (const auto& line : cloudLines("cloud: ", r, true)) state.log(line);
  outcomes.push_back({CloudClient::destId, r.uploaded, r.errors, r.heldElsewhere, r.failure, std::nullopt});
  // The tag albums need the same sign-in, so they are skipped once a new one is needed.
  if (needsSignIn(r.failure)) return outcomes;
  const CloudSync::TagAlbumResult tags = CloudSync::applyTagAlbums(manifest, client);
  if (tags.added > 0) state.log("cloud: " + std::to_string(tags.added) + " added to tag albums");
  return outcomes;
}

void purgeDeleted(StateFiles& state, Manifest& manifest, const Config& config, const World& world,
                  const Peers& peers) {
  // A sign-in found refused waits for a new one; asking the token endpoint
  // again in this pass would only be refused again. Without the client the
  // album listing of purged photos waits for a later pass.
  std::unique_ptr<CloudClient> client;
  if (config.cloudSync && CloudSignIn::state(manifest, world.googleToken).authorized) {
    client = cloudClient(state, world, peers);
  }
  // The client may be null here; ownership passes to the services, so `client` must not be used
  // afterwards.
  const LibraryMarks::EnginePurgeServices services(config, world, *peers.s3, std::move(client));
  const LibraryMarks::PurgeResult r =
      LibraryMarks::purge(manifest, config, world, std::nullopt, now(), services.services());
  if (r.removed > 0) {
    state.log("Recently Deleted: " + std::to_string(r.removed) + " photo(s) removed, " +
              std::to_string(r.trashed) + " copies moved to the Trash or deleted");
  }
  if (r.failed > 0) {
    state.log("WARNING Recently Deleted: " + std::to_string(r.failed) +
              " copies couldn't be moved to the Trash — retried next pass");
  }
}

void evictStaged(StateFiles& state, Manifest& manifest, const Config& config, const World& world) {
  const Staging::EvictResult r = Staging::evict(manifest, config, world, false, false);
  if (r.evicted > 0) {
    state.log("staging: " + std::to_string(r.evicted) + " file(s) protected elsewhere, " +
              humanBytes(r.bytes) + " freed");
    // Runs only when something was evicted, so an idle pass sends no state to the drives.
    Mirrors::replicateState(manifest, config.archive, world.connectedMirrors(),
                            RecordsBackup::toDrives);
  }
  if (r.failed > 0) {
    state.log("WARNING staging: couldn't remove " + std::to_string(r.failed) +
              " staged file(s) — they stay until the next pass");
  }
}

namespace {

// The bytes of a file from its verified copy in a remote of the settings
// whose keys the command's picture holds, the first that serves.
ArchiveRepair::Fetch remoteFetch(const Manifest& manifest, const Config& config, const World& world,
                                 const Peers& peers) {
  // The lambda holds references, so the manifest, settings, world and peers must outlive it;
  // repairArchive uses it within a single call.
  return [&manifest, &config, &world, &peers](const std::string& key, const std::string& sha, int64_t size,
                                              const std::string& into) {
    ArchiveRepair::Fetched got;
    for (const auto& [destId, path] : ManifestLookups::verifiedCopyPlaces(manifest, key)) {
      for (const RemoteSpec& remote : config.remotes) {
        const auto keys = world.remoteKeys(remote.id);
        const auto object = RemoteFetch::objectKeyOf(path, remote.bucket);
        // All three must fit: the copy belongs to this remote, its keys are at hand, and the path
        // yields an object key for the remote's bucket.
        if (remote.id != destId || !keys || !object) continue;
        // Stays false when no remote could be tried, which separates that case from a fetch that
        // failed.
        got.asked = true;
        got.failure = RemoteFetch::fetch(S3Client(remote, *keys, *peers.s3), *peers.s3, *object, size, sha, into);
        if (!got.failure) return got;
      }
    }
    // After failed attempts the result carries the last failure, as each attempt overwrites the
    // one before.
    return got;
  };
}

}  // namespace

int64_t repairArchive(StateFiles& state, Manifest& manifest, const Config& config, const World& world,
                      const std::vector<MirrorSpec>& drives, const Peers& peers) {
  const ArchiveRepair::Outcome r =
      ArchiveRepair::restore(manifest, config.archive, drives, remoteFetch(manifest, config, world, peers));
  if (r.restored > 0)
    state.log("archive: " + std::to_string(r.restored) + " damaged file(s) restored from sound copies");
  int64_t failed = 0;
  for (const auto& u : r.unrestored) {
    state.log(std::string(u.unreachable ? "WARNING" : "ERROR") + " archive: the damaged copy " + u.path +
              " was not restored: " + u.why);
    // Entries marked unreachable are warnings and stay out of the result: with three unrestored,
    // one of them unreachable, the log gets one WARNING and two ERROR lines and the return value
    // is 2.
    if (!u.unreachable) ++failed;
  }
  return failed;
}

}  // namespace qf::Runner
