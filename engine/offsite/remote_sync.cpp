// RemoteSync: the files that still need a copy in one remote, and the pass
// that uploads them.
#include "engine/offsite/remote_sync.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/core/byte_source.h"
#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "engine/offsite/s3_client.h"
#include "engine/offsite/started_uploads.h"
#include "engine/offsite/upload_claims.h"
#include "engine/offsite/upload_leftovers.h"

namespace qf::RemoteSync {

std::string enabledAtKey(const std::string& remoteId) { return "remote_enabled_at_" + remoteId; }
std::string lastSyncKey(const std::string& remoteId) { return "remote_last_sync_" + remoteId; }

namespace {

struct Job {
  std::string key;        // quick key
  std::string sha;        // lower-case hex
  int64_t size = 0;       // from the manifest
  std::string file;       // where the bytes are read from
  std::string objectKey;  // in the bucket
};

// The archive-relative path of an archived file; an absolute path outside
// the archive loses its leading "/".
std::string relativePath(const std::string& archive, const std::string& destPath) {
  const std::string root = archive.ends_with("/") ? archive : archive + "/";
  if (destPath.starts_with(root)) return destPath.substr(root.size());
  if (destPath.starts_with("/")) return destPath.substr(1);
  return destPath;
}

void warn(const RemoteSpec& remote, const std::string& objectKey, const std::string& why) {
  const std::string line =
      "WARNING remote '" + remote.id + "' upload failed for " + objectKey + ": " + why + "\n";
  std::fputs(line.c_str(), stderr);
}

// Why one upload failed: the warning's words and the failure it counts as.
struct Failed {
  std::string why;
  UploadFailure failure;
};

// Uploads one job, or finds its proven copy there already; nothing when
// proven, else why not. An upload that throws fails this file, not the pass.
std::optional<Failed> upload(const S3Client& client, StartedUploads& started, const Job& job) {
  try {
    PutOptions options;
    options.reuseProven = true;
    options.started = &started;
    options.quickKey = job.key;
    auto put = client.putVerified(job.file, job.objectKey, job.sha, options);
    if (!put.ok()) return Failed{put.error().describe(), UploadFailures::ofS3(put.error())};
  } catch (const std::exception& e) {
    return Failed{e.what(), {UploadFailure::Kind::local, e.what()}};
  }
  return std::nullopt;
}

// How many claimed files wait for a worker at most: the claims stay just
// ahead of the uploads, so another pass finds the rest of the list free.
size_t claimAhead(size_t workers) { return 2 * workers; }

// Aborts the unfinished uploads the pass leaves behind that nothing needs
// (UploadLeftovers::clean): a kept upload is needed while its file still
// lacks its copy here with the same bytes and key. Says how many were
// aborted; what could not be done is a warning.
void removeLeftovers(const Manifest& manifest, const Config& config, const RemoteSpec& remote,
                     const S3Client& client, StartedUploads& started) {
  auto stillNeeded = [&](const StartedUploads::Upload& u) {
    // Records that cannot be trusted keep everything.
    if (manifest.damage() || u.quickKey.empty()) return true;
    const auto row = manifest.pendingFile(remote.id, u.quickKey);
    return row && row->sha256 == u.sha256 && row->size == u.size && remote.accepts(row->srcName) &&
           remote.key(relativePath(config.archive, row->destPath)) == u.key;
  };
  const auto outcome = UploadLeftovers::clean(client, started, remote, stillNeeded, now());
  for (const std::string& problem : outcome.problems) {
    std::fputs(("WARNING remote '" + remote.id + "': " + problem + "\n").c_str(), stderr);
  }
  if (outcome.aborted >= 1) {
    std::fputs(("remote '" + remote.id + "': removed " + std::to_string(outcome.aborted) +
                " unfinished upload" + (outcome.aborted == 1 ? "" : "s") + " that nothing needs\n")
                   .c_str(),
               stderr);
  }
}

}  // namespace

std::vector<PendingRow> pendingRows(const Manifest& manifest, const RemoteSpec& remote,
                                    bool includeAll) {
  std::optional<std::string> enabledAt;
  if (!includeAll) {
    enabledAt = manifest.metaGet(enabledAtKey(remote.id));
    if (!enabledAt) return {};
  }
  std::vector<PendingRow> out;
  for (auto& row : manifest.pendingDetailed(remote.id)) {
    if (!remote.accepts(row.srcName)) continue;
    if (!includeAll && !(row.importedAt && *row.importedAt >= *enabledAt)) continue;
    out.push_back({std::move(row.quickKey), std::move(row.sha256), row.size,
                   std::move(row.destPath), std::move(row.srcName)});
  }
  return out;
}

Result sync(Manifest& manifest, const Config& config, const World& world, const RemoteSpec& remote,
            const RemoteCredentials& creds, const http::Client& session, const Options& options) {
  std::vector<PendingRow> rows = pendingRows(manifest, remote, options.includeAll || options.onlyKeys);
  if (options.onlyKeys) {
    std::erase_if(rows, [&](const PendingRow& r) { return !options.onlyKeys->count(r.key); });
  }
  if (options.limit) {
    rows.resize(std::min<size_t>(rows.size(), static_cast<size_t>(std::max<int64_t>(*options.limit, 0))));
  }
  const int64_t total = static_cast<int64_t>(rows.size());
  int64_t finished = 0;
  auto progress = [&] {
    ++finished;
    if (options.progress) options.progress(finished, total);
  };

  Result result;
  const std::vector<MirrorSpec> mirrors = world.connectedMirrors();
  std::vector<Job> jobs;
  for (const PendingRow& row : rows) {
    auto file = ByteSource::locate(manifest, row.key, row.destPath, row.size, mirrors);
    if (!file) {
      ++result.skipped;
      progress();
      continue;
    }
    jobs.push_back({row.key, row.sha, row.size, *file,
                    remote.key(relativePath(config.archive, row.destPath))});
  }
  const S3Client client(remote, creds, session);
  StartedUploads started(fileio::parentPath(manifest.path()));
  if (jobs.empty()) {
    // Uploads an earlier pass left may be done with all the same.
    if (!started.of(remote.id, remote.bucket).empty()) {
      removeLeftovers(manifest, config, remote, client, started);
    }
    return result;
  }

  // Workers take claimed jobs in list order and hand their reports to this
  // thread, which alone writes the manifest and claims the next jobs.
  const size_t workerCount = std::min<size_t>(jobs.size(), static_cast<size_t>(std::max(options.workers, 1)));
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<size_t> ready;  // claimed, not yet taken
  bool noMore = false;       // every job was offered for a claim
  std::deque<std::pair<size_t, std::optional<Failed>>> reports;
  auto work = [&] {
    while (true) {
      size_t i;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !ready.empty() || noMore; });
        if (ready.empty()) return;
        i = ready.front();
        ready.pop_front();
      }
      auto failed = upload(client, started, jobs[i]);
      if (failed) warn(remote, jobs[i].objectKey, failed->why);
      std::lock_guard lock(mutex);
      reports.emplace_back(i, std::move(failed));
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (size_t w = 0; w < workerCount; ++w) workers.emplace_back(work);

  // Claims jobs from `next` on until `want` wait for a worker or none is
  // left; gives how many were claimed.
  size_t next = 0;
  auto claimMore = [&](size_t want) {
    size_t claimed = 0;
    while (next < jobs.size() && claimed < want) {
      std::vector<size_t> chunk;
      std::vector<std::string> keys;
      for (; next < jobs.size() && chunk.size() < want - claimed; ++next) {
        chunk.push_back(next);
        keys.push_back(jobs[next].key);
      }
      auto granted = UploadClaims::claim(manifest, remote.id, keys);
      std::vector<size_t> mine;
      for (size_t i : chunk) {
        if (!granted.ok()) {
          ++result.errors;
          result.failure = UploadFailure{UploadFailure::Kind::local,
                                         "couldn't claim the files in the manifest (" +
                                             granted.error().describe() + "), will retry"};
          progress();
        } else if (granted.value().count(jobs[i].key)) {
          mine.push_back(i);
        } else {
          ++result.heldElsewhere;
          progress();
        }
      }
      claimed += mine.size();
      std::lock_guard lock(mutex);
      ready.insert(ready.end(), mine.begin(), mine.end());
      changed.notify_all();
    }
    if (next >= jobs.size()) {
      std::lock_guard lock(mutex);
      noMore = true;
      changed.notify_all();
    }
    return claimed;
  };

  std::optional<std::string> lastWritten;
  size_t outstanding = claimMore(claimAhead(workerCount));
  while (outstanding > 0) {
    std::pair<size_t, std::optional<Failed>> report;
    size_t waiting;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return !reports.empty(); });
      report = std::move(reports.front());
      reports.pop_front();
      waiting = ready.size();
    }
    --outstanding;
    const Job& job = jobs[report.first];
    if (!report.second) {
      const std::string at = localtime::isoTimestamp(now());
      auto row = manifest.recordCopy({job.key, remote.id, "s3://" + remote.bucket + "/" + job.objectKey,
                                      job.sha, job.size, at});
      if (row.ok()) {
        ++result.uploaded;
        lastWritten = at;
      } else {
        const std::string why = "the copy was proven but not recorded: " + row.error().describe();
        warn(remote, job.objectKey, why);
        ++result.errors;
        result.failure = UploadFailure{UploadFailure::Kind::local, why};
      }
    } else {
      ++result.errors;
      result.failure = report.second->failure;
    }
    UploadClaims::release(manifest, remote.id, {job.key});
    progress();
    if (waiting < workerCount) outstanding += claimMore(claimAhead(workerCount) - waiting);
  }
  {
    std::lock_guard lock(mutex);
    noMore = true;
    changed.notify_all();
  }
  for (auto& t : workers) t.join();
  removeLeftovers(manifest, config, remote, client, started);
  if (lastWritten) (void)manifest.metaSet(lastSyncKey(remote.id), *lastWritten);
  if (result.uploaded + result.errors >= 1) {
    UploadFailures::remember(manifest, remote.id,
                             result.errors >= 1 ? result.failure : std::nullopt);
  }
  return result;
}

}  // namespace qf::RemoteSync
