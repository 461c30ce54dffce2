#include "engine/offsite/cloud_upload.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>

#include "engine/core/byte_source.h"
#include "engine/core/local_time.h"
#include "engine/offsite/cloud_sync.h"

namespace qf::CloudSync {
namespace {

struct Job {
  const PendingRow* row;
  std::string file;
};

struct Group {
  std::optional<std::string> album;   // stored text
  std::optional<std::string> title;   // expanded
  std::optional<std::string> albumId;
  std::vector<const PendingRow*> rows;
};

// Uploads the jobs with at most `workers` in flight; hands each finished
// upload (index, token or nothing) to `done` on the calling thread, in the
// order they finish.
void uploadAll(CloudClient& client, const std::vector<Job>& jobs, int64_t workers,
               const std::function<void(size_t, std::optional<std::string>)>& done) {
  if (workers < 1 || jobs.empty()) return;
  std::mutex mu;
  std::condition_variable cv;
  std::queue<std::pair<size_t, std::optional<std::string>>> finished;
  size_t next = 0;
  const size_t lanes = std::min<size_t>(static_cast<size_t>(workers), jobs.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < lanes; ++t) {
    threads.emplace_back([&] {
      for (;;) {
        size_t i;
        {
          std::lock_guard lock(mu);
          if (next >= jobs.size()) return;
          i = next++;
        }
        // One file's upload that throws fails that file, not the pass.
        std::optional<std::string> token;
        try {
          auto sent = client.uploadBytes(jobs[i].file, jobs[i].row->size);
          if (sent.ok()) token = std::move(sent).value();
        } catch (const std::exception&) {
        }
        std::lock_guard lock(mu);
        finished.emplace(i, std::move(token));
        cv.notify_one();
      }
    });
  }
  for (size_t taken = 0; taken < jobs.size(); ++taken) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !finished.empty(); });
    auto [i, token] = std::move(finished.front());
    finished.pop();
    lock.unlock();
    done(i, std::move(token));
  }
  for (auto& t : threads) t.join();
}

}  // namespace

std::string expandAlbum(const std::string& title) {
  const std::string today = localtime::day(now());
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = title.find("{date}", pos)) != std::string::npos; pos = hit + 6) {
    out += title.substr(pos, hit - pos) + today;
  }
  return out + title.substr(pos);
}

qf::Result<std::string, CloudError> ensureAlbum(Manifest& manifest, CloudClient& client,
                                                const std::string& title) {
  const std::string key = albumIdKeyPrefix + title;
  if (auto cached = manifest.metaGet(key)) return *cached;
  auto made = client.createAlbum(title);
  if (!made.ok()) return made.error();
  (void)manifest.metaSet(key, made.value());
  return made.value();
}

void recordItem(Manifest& manifest, const std::string& key, const std::string& sha, int64_t size,
                const std::string& mediaId, bool confirmed, const std::string& at) {
  (void)manifest.runPublic(
      "INSERT OR REPLACE INTO copies\n (quick_key, dest_id, path, sha256, size, verified_at)\n"
      " VALUES (?,?,?,?,?,?)",
      {key, std::string(CloudClient::destId),
       std::string(confirmed ? ownPrefix : mergedPrefix) + mediaId, sha, std::to_string(size), at});
}

Result sync(Manifest& manifest, CloudClient& client, const SyncOptions& o, std::ostream& warn) {
  std::vector<PendingRow> rows =
      pendingRows(manifest, o.cloudExtensions, o.includeAll || o.onlyKeys.has_value());
  if (o.onlyKeys) {
    std::erase_if(rows, [&](const PendingRow& r) { return !o.onlyKeys->count(r.key); });
  }
  if (o.limit) rows.resize(std::min<size_t>(rows.size(), static_cast<size_t>(std::max<int64_t>(0, *o.limit))));
  const int64_t total = static_cast<int64_t>(rows.size());
  int64_t finished = 0;
  Result result;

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
      g.albumId = id.value();
    } else {
      warn << "WARNING album '" << album << "' unavailable — uploading to the library only\n";
    }
    groups.push_back(&g);
  }

  for (Group* g : groups) {
    for (size_t start = 0; start < g->rows.size(); start += batchSize) {
      std::vector<Job> jobs;
      for (size_t i = start; i < std::min(g->rows.size(), start + batchSize); ++i) {
        const PendingRow* row = g->rows[i];
        auto file = ByteSource::locate(manifest, row->key, row->destPath, row->size, o.sources);
        if (!file) {
          ++result.skipped;
          ++finished;
          continue;
        }
        jobs.push_back({row, *file});
      }
      if (jobs.empty()) continue;

      std::vector<std::optional<std::string>> tokens(jobs.size());
      uploadAll(client, jobs, o.workers, [&](size_t i, std::optional<std::string> token) {
        if (!token) ++result.errors;
        tokens[i] = std::move(token);
        ++finished;
        if (o.progress) o.progress(finished, total);
      });
      std::vector<size_t> ready;
      std::vector<CloudClient::UploadItem> items;
      for (size_t i = 0; i < jobs.size(); ++i) {
        if (!tokens[i]) continue;
        ready.push_back(i);
        items.push_back({*tokens[i], jobs[i].row->srcName});
      }
      if (ready.empty()) continue;

      auto created = client.createItems(items, g->albumId);
      if (!created.ok() && g->albumId) {
        (void)manifest.runPublic("DELETE FROM meta WHERE key=?", {albumIdKeyPrefix + *g->title});
        warn << "WARNING album '" << *g->title
             << "' refused the upload — delivered to the library; the album is made again next sync\n";
        created = client.createItems(items, std::nullopt);
      }
      if (!created.ok()) {
        result.errors += static_cast<int64_t>(items.size());
        continue;
      }

      std::vector<std::pair<const PendingRow*, std::string>> made;
      for (size_t n = 0; n < ready.size(); ++n) {
        if (n >= created.value().size() || !created.value()[n].mediaId) {
          ++result.errors;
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
      } else {
        const std::string at = localtime::isoTimestamp(now());
        for (const auto& [row, id] : made) {
          recordItem(manifest, row->key, row->sha, row->size, id, confirmed->count(id) > 0, at);
          ++result.uploaded;
        }
      }
      if (result.errors >= 5 && result.uploaded == 0) break;
    }
  }
  if (result.uploaded >= 1) {
    (void)manifest.metaSet(lastSyncKey, localtime::isoTimestamp(now()));
  }
  return result;
}

}  // namespace qf::CloudSync
