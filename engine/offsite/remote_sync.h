// RemoteSync: brings one S3-compatible remote up to date with the archive:
// finds the files that still need a copy there, uploads them with a bounded
// number of uploads in flight, proves each by the checksum the service
// stores, and records every proven copy in the manifest's "copies" table.
//
// A file needs a copy in remote R while it has an archive path, no copy row
// at destination R.id with a verification time, and no deletion mark in the
// library. Only files imported at or after the remote was added count (meta
// "remote_enabled_at_" + R.id, an engine time stamp compared as text with the
// import time) unless the caller asks for the whole backlog; a remote without
// that meta row has nothing pending then.
//
// RemoteSync keeps no state between calls; everything lasting is in the
// manifest. Thread safety: follows the manifest's rule (one thread at a time
// per Manifest); sync touches the manifest only on its calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/manifest.h"
#include "engine/core/remote_secrets.h"
#include "engine/core/remote_spec.h"
#include "engine/core/world.h"
#include "engine/offsite/upload_failure.h"
#include "engine/platform/http_client.h"

namespace qf::RemoteSync {

// Meta key holding the time remote `remoteId` was added.
std::string enabledAtKey(const std::string& remoteId);
// Meta key holding the time of the remote's last proven upload.
std::string lastSyncKey(const std::string& remoteId);

// One file that a remote still lacks.
struct PendingRow {
  std::string key;       // quick key
  std::string sha;       // SHA-256, lower-case hex, as stored in "files"
  int64_t size = 0;      // bytes
  std::string destPath;  // archive path ("files"."dest_path")
  std::string srcName;   // name on its source ("files"."src_name")

  bool operator==(const PendingRow&) const = default;
};

// The rows of Manifest::pendingDetailed(remote.id) whose source name the
// remote accepts (RemoteSpec::accepts) and, unless `includeAll` is set, whose
// import time is present and not less than the remote's "remote_enabled_at_"
// meta value (rows are left out when that value is missing). In the order the
// database returns them (no sort). Never fails: a failed query gives no rows.
std::vector<PendingRow> pendingRows(const Manifest& manifest, const RemoteSpec& remote,
                                    bool includeAll);

// How many rows pendingRows gives without (pending) and with (backlog)
// `includeAll`.
struct PendingCounts {
  int64_t pending = 0;
  int64_t backlog = 0;
  bool operator==(const PendingCounts&) const = default;
};

struct Options {
  bool includeAll = false;  // also files imported before the remote was added
  std::optional<std::set<std::string>> onlyKeys;  // only these quick keys (any import time)
  int workers = 4;                                // uploads in flight; below 1 counts as 1
  std::optional<int64_t> limit;                   // try at most this many files; below 0: 0
  // Called with (files finished, files to do) after each file, whether
  // uploaded, failed or skipped; on the calling thread.
  std::function<void(int64_t, int64_t)> progress;
};

struct Result {
  int64_t uploaded = 0;  // proven uploads whose copies row was written
  int64_t skipped = 0;   // files whose bytes were found nowhere
  int64_t errors = 0;    // failed uploads (and proven ones whose row could not be written)
  int64_t heldElsewhere = 0;             // files another pass was sending (left to it)
  std::optional<UploadFailure> failure{};  // the last failure, whenever errors >= 1
  bool operator==(const Result&) const = default;
};

// One pass for `remote`:
//  1. the rows of pendingRows (includeAll when set or when onlyKeys is
//     given), kept to onlyKeys, then to the first `limit`;
//  2. each row's bytes: ByteSource::locate with the connected backup drives;
//     none: skipped. Object key: remote.key() of the archive-relative path
//     (the path without the archive folder; else an absolute path without
//     its leading "/");
//  3. uploads with S3Client::putVerified, at most `workers` in flight. Each
//     file is claimed for the remote just before a worker is free for it
//     (UploadClaims, at most 2 x workers ahead): a file another pass is
//     sending counts in heldElsewhere and is left to it, one that has
//     meanwhile got its copy is left out. Each failure writes "WARNING
//     remote '<id>' upload failed for <object key>: <reason>" to standard
//     error; a file the client refuses before any request (too large for
//     one object, unreadable) fails so too;
//  4. each proven upload's copies row ("s3://<bucket>/<object key>", the
//     file's digest and size, verified now) is written as soon as it is
//     proven, and the file's claim dropped, so a pass that is stopped loses
//     at most the uploads in flight;
//  5. meta "remote_last_sync_<id>" is set to the time of the last row
//     written; when anything was tried, the last failure is stored
//     (UploadFailures::remember), or cleared when nothing failed.
// Never fails as a whole.
Result sync(Manifest& manifest, const Config& config, const World& world, const RemoteSpec& remote,
            const RemoteCredentials& creds, const http::Client& session, const Options& options);

}  // namespace qf::RemoteSync
