#include "engine/runs/end_of_run.h"

#include <algorithm>
#include <iostream>
#include <memory>

#include "engine/core/human_bytes.h"
#include "engine/core/local_time.h"
#include "engine/core/remote_secrets.h"
#include "engine/importing/mirrors.h"
#include "engine/offsite/cloud_albums.h"
#include "engine/offsite/cloud_upload.h"
#include "engine/offsite/remote_sync.h"
#include "engine/protection/records_drive_copies.h"
#include "engine/protection/records_remote_copies.h"
#include "engine/protection/staging.h"
#include "engine/protection/trash_purge.h"
#include "engine/protection/purge_services.h"

namespace qf::Runner {

std::unique_ptr<CloudClient> cloudClient(const StateFiles& state, const Peers& peers) {
  if (!peers.googleSend) return nullptr;
  auto made = CloudClient::create(state.stateDir(), peers.apiBase, peers.tokenURL, peers.googleSend);
  return made.ok() ? std::move(made).value() : nullptr;
}

std::set<std::string> runKeys(const Manifest& manifest, const std::vector<int64_t>& sessionIds) {
  std::set<std::string> keys;
  for (int64_t id : sessionIds) {
    for (const auto& row :
         manifest.queryRows("SELECT quick_key FROM files WHERE session_id=?", {std::to_string(id)})) {
      if (!row.empty() && row[0]) keys.insert(*row[0]);
    }
  }
  return keys;
}

void autoRemotes(StateFiles& state, Manifest& manifest, const Config& config,
                 const std::vector<int64_t>& sessionIds, const Peers& peers) {
  if (auto damaged = RemoteSecrets::damage(state.stateDir()); damaged && !config.remotes.empty()) {
    state.log("ERROR: the offsite backups get no copies: " + *damaged + "; " +
              RemoteSecrets::damageRemedy);
  }
  const std::vector<RemoteSpec> remotes = config.connectedRemotes();
  if (remotes.empty() || sessionIds.empty()) return;
  const std::set<std::string> keys = runKeys(manifest, sessionIds);
  if (keys.empty()) return;
  for (const RemoteSpec& remote : remotes) {
    const auto creds = RemoteSecrets::load(state.stateDir(), remote.id);
    if (!creds) continue;
    RemoteSync::Options options;
    options.onlyKeys = keys;
    options.workers = 4;
    options.progress = [&](int64_t done, int64_t total) {
      state.writeProgress({{"active", true}, {"kind", "sync"}, {"source", remote.id},
                           {"done", done}, {"total", total}},
                          false);
    };
    const RemoteSync::Result r = RemoteSync::sync(manifest, config, remote, *creds, *peers.s3, options);
    state.clearProgressIfMine();
    if (r.uploaded >= 1 || r.errors >= 1) {
      state.log("offsite '" + remote.id + "': " + std::to_string(r.uploaded) + " uploaded + verified, " +
                std::to_string(r.errors) + " errors");
    }
  }
  RecordsBackup::toRemotes(manifest, config, *peers.s3);
}

void autoCloud(StateFiles& state, Manifest& manifest, const Config& config,
               const std::vector<int64_t>& sessionIds, const Peers& peers) {
  autoRemotes(state, manifest, config, sessionIds, peers);
  if (!config.cloudSync || !config.cloudAuto || sessionIds.empty()) return;
  auto client = cloudClient(state, peers);
  if (!client) return;
  const std::set<std::string> keys = runKeys(manifest, sessionIds);
  if (keys.empty()) return;
  CloudSync::SyncOptions options;
  options.cloudExtensions = config.cloudExtensions;
  options.onlyKeys = keys;
  options.workers = std::max<int64_t>(1, config.cloudWorkers);
  options.sources = config.connectedMirrors();
  const CloudSync::Result r = CloudSync::sync(manifest, *client, options, std::cerr);
  if (r.uploaded >= 1) {
    state.log("cloud: " + std::to_string(r.uploaded) + " uploaded + confirmed, " +
              std::to_string(r.errors) + " errors, " + std::to_string(r.skipped) + " skipped");
  }
  const CloudSync::TagAlbumResult tags = CloudSync::applyTagAlbums(manifest, *client);
  if (tags.added > 0) state.log("cloud: " + std::to_string(tags.added) + " added to tag albums");
}

void purgeDeleted(StateFiles& state, Manifest& manifest, const Config& config,
                  const Peers& peers) {
  std::unique_ptr<CloudClient> client;
  if (config.cloudSync) client = cloudClient(state, peers);
  const LibraryMarks::EnginePurgeServices services(config, *peers.s3, std::move(client));
  const LibraryMarks::PurgeResult r =
      LibraryMarks::purge(manifest, config, std::nullopt, now(), services.services());
  if (r.removed > 0) {
    state.log("Recently Deleted: " + std::to_string(r.removed) + " photo(s) removed, " +
              std::to_string(r.trashed) + " copies moved to the Trash or deleted");
  }
  if (r.failed > 0) {
    state.log("WARNING Recently Deleted: " + std::to_string(r.failed) +
              " copies couldn't be moved to the Trash — retried next pass");
  }
}

void evictStaged(StateFiles& state, Manifest& manifest, const Config& config) {
  const Staging::EvictResult r = Staging::evict(manifest, config, false, false);
  if (r.evicted > 0) {
    state.log("staging: " + std::to_string(r.evicted) + " file(s) protected elsewhere, " +
              humanBytes(r.bytes) + " freed");
    Mirrors::replicateState(manifest, config.archive, config.connectedMirrors(),
                            RecordsBackup::toDrives);
  }
  if (r.failed > 0) {
    state.log("WARNING staging: couldn't remove " + std::to_string(r.failed) +
              " staged file(s) — they stay until the next pass");
  }
}

}  // namespace qf::Runner
