// RemoteSync: the files that still need a copy in one remote, and the pass
// that uploads them.
#include "engine/offsite/remote_sync.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/core/byte_source.h"
#include "engine/core/local_time.h"
#include "engine/offsite/s3_client.h"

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

// Uploads one job; nothing when proven, else why not. An upload that throws
// fails this file, not the pass.
std::optional<std::string> upload(const S3Client& client, const Job& job) {
  struct stat st {};
  if (::stat(job.file.c_str(), &st) == 0 && st.st_size > maxObjectSize) {
    return job.file + " is larger than 5 GiB, the most one upload can store";
  }
  try {
    auto put = client.putVerified(job.file, job.objectKey, job.sha);
    if (!put.ok()) return put.error().describe();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::nullopt;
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

Result sync(Manifest& manifest, const Config& config, const RemoteSpec& remote,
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
  const std::vector<MirrorSpec> mirrors = config.connectedMirrors();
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
  if (jobs.empty()) return result;

  // Workers take jobs in list order and hand their reports to this thread,
  // which alone writes the manifest.
  const S3Client client(remote, creds, session);
  std::mutex mutex;
  std::condition_variable reported;
  std::deque<std::pair<size_t, bool>> reports;
  size_t next = 0;
  auto work = [&] {
    while (true) {
      size_t i;
      {
        std::lock_guard lock(mutex);
        if (next >= jobs.size()) return;
        i = next++;
      }
      auto why = upload(client, jobs[i]);
      if (why) warn(remote, jobs[i].objectKey, *why);
      std::lock_guard lock(mutex);
      reports.emplace_back(i, !why);
      reported.notify_one();
    }
  };
  const size_t workerCount = std::min<size_t>(jobs.size(), static_cast<size_t>(std::max(options.workers, 1)));
  std::vector<std::thread> workers;
  for (size_t w = 0; w < workerCount; ++w) workers.emplace_back(work);

  std::optional<std::string> lastWritten;
  for (size_t done = 0; done < jobs.size(); ++done) {
    std::pair<size_t, bool> report;
    {
      std::unique_lock lock(mutex);
      reported.wait(lock, [&] { return !reports.empty(); });
      report = reports.front();
      reports.pop_front();
    }
    const Job& job = jobs[report.first];
    if (report.second) {
      const std::string at = localtime::isoTimestamp(now());
      auto row = manifest.recordCopy({job.key, remote.id, "s3://" + remote.bucket + "/" + job.objectKey,
                                      job.sha, job.size, at});
      if (row.ok()) {
        ++result.uploaded;
        lastWritten = at;
      } else {
        warn(remote, job.objectKey, "the copy was proven but not recorded: " + row.error().describe());
        ++result.errors;
      }
    } else {
      ++result.errors;
    }
    progress();
  }
  for (auto& t : workers) t.join();
  if (lastWritten) (void)manifest.metaSet(lastSyncKey(remote.id), *lastWritten);
  return result;
}

}  // namespace qf::RemoteSync
