/*
 * Sends the pending files to Google Photos and records each as a copy in the manifest. A pass
 * groups the rows by album, then takes each group in batches: it finds the files, claims them,
 * uploads their bytes in parallel, turns the upload tokens into items, looks the items up again,
 * records them and releases the claims. Worker threads run the byte uploads alone; the manifest,
 * the counters and the callbacks are touched on the calling thread. A refused sign-in stops the
 * pass, while other errors leave files pending for a later one.
 */
#include "engine/offsite/cloud_upload.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>

#include "engine/core/byte_source.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest_lookups.h"
#include "engine/offsite/cloud_sync.h"
#include "engine/offsite/upload_claims.h"

namespace qf::CloudSync {
namespace {

// `row` points into the row list held by sync, which must not grow or shrink while jobs or groups
// exist.
struct Job {
  const PendingRow* row;
  std::string file;
};

// Rows sharing one stored album text. For files without an album the three optional fields stay
// empty; `albumId` is also empty when the album could not be had, and the files then go to the
// library.
struct Group {
  std::optional<std::string> album;   // stored text
  std::optional<std::string> title;   // expanded
  std::optional<std::string> albumId;
  std::vector<const PendingRow*> rows;
};

using Upload = qf::Result<std::string, CloudError>;

bool needsSignIn(const CloudError& e) {
  return e.kind == CloudError::Kind::signInRefused || e.kind == CloudError::Kind::notAuthorized;
}

// Uploads the jobs with at most `workers` in flight; hands each finished
// upload (index, token or error) to `done` on the calling thread, in the
// order they finish. Once an upload finds that Google Photos needs a new
// sign-in, no further upload starts.
void uploadAll(CloudClient& client, const std::vector<Job>& jobs, int64_t workers,
               const std::function<void(size_t, Upload)>& done) {
  // Also keeps a negative count from the cast below, where it would turn into a huge number and
  // start one thread per job.
  if (workers < 1 || jobs.empty()) return;
  std::mutex mu;
  std::condition_variable cv;
  std::queue<std::pair<size_t, Upload>> finished;
  size_t next = 0;
  size_t running = 0;
  bool stop = false;
  // Eight workers for three jobs start three threads.
  const size_t lanes = std::min<size_t>(static_cast<size_t>(workers), jobs.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < lanes; ++t) {
    threads.emplace_back([&] {
      for (;;) {
        size_t i;
        {
          std::lock_guard lock(mu);
          if (stop || next >= jobs.size()) return;
          // Taking the index and counting the upload as running happen under one lock, so the
          // waiting loop cannot see the last job as taken but not yet running.
          i = next++;
          ++running;
        }
        // One file's upload that throws fails that file, not the pass.
        Upload token = CloudError::http("upload failed");
        try {
          token = client.uploadBytes(jobs[i].file, jobs[i].row->size);
        } catch (const std::exception& e) {
          token = CloudError::http(std::string("upload failed: ") + e.what());
        }
        std::lock_guard lock(mu);
        // Uploads already in flight still finish and are handed over; the flag only keeps the
        // workers from taking another job.
        if (!token.ok() && needsSignIn(token.error())) stop = true;
        // Lowered under the same lock that queues the result, so the waiting loop cannot find
        // nothing running and miss this result.
        --running;
        finished.emplace(i, std::move(token));
        cv.notify_one();
      }
    });
  }
  for (;;) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] {
      return !finished.empty() || ((stop || next >= jobs.size()) && running == 0);
    });
    // The wait ended with nothing queued, so no upload is running and none will start.
    if (finished.empty()) break;
    auto [i, token] = std::move(finished.front());
    finished.pop();
    // Released before the callback, so a slow `done` does not hold up the workers.
    lock.unlock();
    done(i, std::move(token));
  }
  for (auto& t : threads) t.join();
}

std::vector<std::string> keysOf(const std::vector<Job>& jobs) {
  std::vector<std::string> keys;
  for (const Job& job : jobs) keys.push_back(job.row->key);
  return keys;
}

// Uploads one batch's claimed jobs, creates their items (into the group's
// album; when that is refused, into the library), looks them up again and
// records the copies. True when the batch reached its recording.
bool sendBatch(Manifest& manifest, CloudClient& client, const Group& g,
               const std::vector<Job>& jobs, int64_t workers, std::ostream& warn,
               Result& result, const std::function<void()>& uploadFinished,
               const std::function<void(const CloudError&)>& failed) {
  // Parallel to `jobs`: uploads finish in any order, and the index puts each token back with its
  // file. An empty entry is a failed upload or one that never started.
  std::vector<std::optional<std::string>> tokens(jobs.size());
  uploadAll(client, jobs, workers, [&](size_t i, Upload token) {
    if (token.ok()) {
      tokens[i] = std::move(token).value();
    } else {
      ++result.errors;
      failed(token.error());
    }
    uploadFinished();
  });
  // Maps a position in `items` to one in `jobs`. If the second of three uploads fails, `ready` is
  // {0, 2}, and item 1 belongs to job 2.
  std::vector<size_t> ready;
  std::vector<CloudClient::UploadItem> items;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!tokens[i]) continue;
    ready.push_back(i);
    items.push_back({*tokens[i], jobs[i].row->srcName});
  }
  if (ready.empty()) return false;

  auto created = client.createItems(items, g.albumId);
  // A refused sign-in is excluded because a second attempt would meet the same refusal. Otherwise
  // the cached album id is dropped, so that the next pass creates the album anew, and the same
  // tokens are tried without an album.
  if (!created.ok() && g.albumId && !needsSignIn(created.error())) {
    (void)ManifestLookups::metaDelete(manifest, albumIdKeyPrefix + *g.title);
    warn << "WARNING album '" << *g.title
         << "' refused the upload — delivered to the library; the album is made again next sync\n";
    created = client.createItems(items, std::nullopt);
  }
  if (!created.ok()) {
    // No item was made, so every upload that had succeeded counts as an error too; the failed
    // uploads were counted before.
    result.errors += static_cast<int64_t>(items.size());
    failed(created.error());
    return false;
  }

  std::vector<std::pair<const PendingRow*, std::string>> made;
  for (size_t n = 0; n < ready.size(); ++n) {
    // The answer is matched by position, and one shorter than the request counts as no item for
    // the rest.
    if (n >= created.value().size() || !created.value()[n].mediaId) {
      ++result.errors;
      result.failure = UploadFailure{UploadFailure::Kind::service,
                                     "the service made no item of an upload, will retry"};
      continue;
    }
    made.emplace_back(jobs[ready[n]].row, *created.value()[n].mediaId);
  }
  std::vector<std::string> ids;
  for (const auto& m : made) ids.push_back(m.second);
  auto confirmed = client.confirmItems(ids);
  if (!confirmed) {
    // Without an answer nothing tells a new item from a merged one: the
    // files stay pending and go up again next time.
    result.errors += static_cast<int64_t>(made.size());
    result.failure = UploadFailure{UploadFailure::Kind::service,
                                   "the new items could not be looked up again, will retry"};
  } else {
    const std::string at = localtime::isoTimestamp(now());
    // An id that the lookup found is recorded as a new item, one that it did not find as merged.
    for (const auto& [row, id] : made) {
      recordItem(manifest, row->key, row->sha, row->size, id, confirmed->count(id) > 0, at);
      ++result.uploaded;
    }
  }
  return true;
}

}  // namespace

// Replaces each "{date}" with the day text of `at`; a title without the mark comes back unchanged.
std::string expandAlbum(const std::string& title, Date at) {
  const std::string today = localtime::day(at);
  std::string out;
  size_t pos = 0;
  // The 6 is the length of "{date}". In "A {date} B" the hit is at 2, so the search goes on at 8
  // and the tail " B" is added after the loop.
  for (size_t hit; (hit = title.find("{date}", pos)) != std::string::npos; pos = hit + 6) {
    out += title.substr(pos, hit - pos) + today;
  }
  return out + title.substr(pos);
}

qf::Result<std::string, CloudError> ensureAlbum(Manifest& manifest, CloudClient& client,
                                                const std::string& title) {
  // The key holds the expanded title, so a title with "{date}" gets a separate album for each day,
  // and two stored texts that expand alike share one.
  const std::string key = albumIdKeyPrefix + title;
  if (auto cached = manifest.metaGet(key)) return *cached;
  auto made = client.createAlbum(title);
  if (!made.ok()) return made.error();
  (void)manifest.metaSet(key, made.value());
  return made.value();
}

// `at` fills the field that marks a copy as verified, so the file leaves the queue whether its
// item is new or merged. A failed write is ignored.
void recordItem(Manifest& manifest, const std::string& key, const std::string& sha, int64_t size,
                const std::string& mediaId, bool confirmed, const std::string& at) {
  (void)manifest.recordCopy({key, std::string(CloudClient::destId),
                             std::string(confirmed ? ownPrefix : mergedPrefix) + mediaId, sha, size, at});
}

Result sync(Manifest& manifest, CloudClient& client, const SyncOptions& o, std::ostream& warn) {
  const std::string dest = CloudClient::destId;
  std::vector<PendingRow> rows =
      pendingRows(manifest, o.cloudExtensions, o.includeAll || o.onlyKeys.has_value());
  if (o.onlyKeys) {
    std::erase_if(rows, [&](const PendingRow& r) { return !o.onlyKeys->count(r.key); });
  }
  // Applied after the key filter, so the limit counts wanted files only; a negative limit gives
  // none.
  if (o.limit) rows.resize(std::min<size_t>(rows.size(), static_cast<size_t>(std::max<int64_t>(0, *o.limit))));
  const int64_t total = static_cast<int64_t>(rows.size());
  int64_t finished = 0;
  Result result;
  if (rows.empty()) return result;

  bool tried = false;    // some request went out: the pass's outcome is news
  bool stopped = false;  // Google Photos needs a new sign-in
  auto failed = [&](const CloudError& e) {
    result.failure = UploadFailures::ofCloud(e);
    stopped = stopped || needsSignIn(e);
  };
  // Every return after this point goes through here, so that the outcome is stored. A pass that
  // sent nothing, say because all files were skipped, leaves the earlier failure as it was; one
  // that tried and had no errors clears it.
  auto end = [&] {
    if (result.uploaded >= 1) (void)manifest.metaSet(lastSyncKey, localtime::isoTimestamp(now()));
    if (tried) {
      UploadFailures::remember(manifest, dest,
                               result.errors >= 1 || stopped ? result.failure : std::nullopt);
    }
    return result;
  };

  // A pass that found the sign-in refused before asks the token endpoint
  // once, before any file goes out.
  if (auto before = UploadFailures::last(manifest, dest);
      before && before->kind == UploadFailure::Kind::signIn) {
    if (auto renewed = client.renewSignIn(); !renewed.ok()) {
      // Refused again, or not to be told now: the sign-in stays in doubt.
      tried = stopped = true;
      // If the renewal failed for another reason, such as a lost connection, the old refusal is
      // kept, so the next pass asks again before sending files.
      result.failure = needsSignIn(renewed.error()) ? UploadFailures::ofCloud(renewed.error()) : *before;
      return end();
    }
    // The renewal itself is news: even if no file goes out afterwards, the stored refusal is
    // cleared at the end.
    tried = true;
  }

  Group plain;
  std::map<std::string, Group> titled;  // ascending stored text
  for (const auto& row : rows) {
    Group& g = row.album ? titled[*row.album] : plain;
    g.album = row.album;
    g.rows.push_back(&row);
  }
  std::vector<Group*> groups;
  if (!plain.rows.empty()) groups.push_back(&plain);
  for (auto& [album, g] : titled) {
    g.title = expandAlbum(album);
    auto id = ensureAlbum(manifest, client, *g.title);
    if (id.ok()) {
      // Without this id the group is still sent, but its items go to the library only.
      g.albumId = id.value();
    } else if (needsSignIn(id.error())) {
      tried = true;
      failed(id.error());
      return end();
    } else {
      warn << "WARNING album '" << album << "' unavailable — uploading to the library only\n";
    }
    groups.push_back(&g);
  }

  for (Group* g : groups) {
    for (size_t start = 0; start < g->rows.size() && !stopped; start += batchSize) {
      std::vector<Job> jobs;
      for (size_t i = start; i < std::min(g->rows.size(), start + batchSize); ++i) {
        const PendingRow* row = g->rows[i];
        // A file that cannot be found is skipped, not counted as an error. It still counts as
        // finished, so the next progress report includes it.
        auto file = ByteSource::locate(manifest, row->key, row->destPath, row->size, o.sources);
        if (!file) {
          ++result.skipped;
          ++finished;
          continue;
        }
        jobs.push_back({row, *file});
      }
      if (jobs.empty()) continue;

      // Another pass may be sending some of these, or may have sent them
      // since this one listed its rows.
      auto granted = UploadClaims::claim(manifest, dest, keysOf(jobs));
      // Without a claim nothing is sent, since another pass might be sending the same files.
      if (!granted.ok()) {
        tried = true;
        result.errors += static_cast<int64_t>(jobs.size());
        finished += static_cast<int64_t>(jobs.size());
        result.failure = UploadFailure{UploadFailure::Kind::local,
                                       "couldn't claim the files in the manifest (" +
                                           granted.error().describe() + "), will retry"};
        continue;
      }
      // Files that were not granted are dropped before the upload and counted apart from the
      // errors.
      std::erase_if(jobs, [&](const Job& job) {
        if (granted.value().count(job.row->key)) return false;
        ++result.heldElsewhere;
        ++finished;
        return true;
      });
      if (jobs.empty()) continue;
      tried = true;
      const bool recorded = sendBatch(manifest, client, *g, jobs, o.workers, warn, result, [&] {
        ++finished;
        if (o.progress) o.progress(finished, total);
      }, failed);
      // Comes after the copies are recorded, so no other pass can claim a file between its upload
      // and its record. `jobs` holds just the granted files by now, so claims of other passes are
      // left alone.
      UploadClaims::release(manifest, dest, keysOf(jobs));
      // The counts cover the whole pass, not this batch: with five errors and not one upload so
      // far, the rest of this group is left for later, while a single earlier success keeps it
      // going.
      if (recorded && result.errors >= 5 && result.uploaded == 0) break;
    }
    if (stopped) break;
  }
  return end();
}

}  // namespace qf::CloudSync
