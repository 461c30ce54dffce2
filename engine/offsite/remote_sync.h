// RemoteSync: brings one S3-compatible remote up to date with the archive.
// Here: the files that still need a copy in a remote.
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
// per Manifest).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/core/remote_spec.h"

namespace qf::RemoteSync {

// Meta key holding the time remote `remoteId` was added.
std::string enabledAtKey(const std::string& remoteId);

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

}  // namespace qf::RemoteSync
