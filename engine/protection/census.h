// ProtectionModel::census: the protection totals and the length of every
// destination's pending list, all from one reading of the manifest
// (Manifest::forEachCopyState). The status document and the attention items
// need all of these together; computed one by one, each would read every file
// and its copies again.
//
// Each number equals what its own operation gives on the same manifest:
//   totals          counts()
//   drivePending    the rows of Manifest::pending(drive.id) that the drive
//                   accepts, for each drive of config.mirrors, in its order
//   cloudQueued     CloudSync::pendingRows(cloudExtensions, false).size()
//                   while cloud sync is on; 0 while it is off
//   remotePending   the lengths of RemoteSync::pendingRows without and with
//                   includeAll, for each remote of config.remotes, in its
//                   order
//   lacking         for each destination id, how many files short of their
//                   need lack a copy there that the rule counts for them
//                   (ProtectionModel::eligibleIds without a verified copy)
//
// Never fails (a failed query counts nothing). Thread safety: that of the
// Manifest (one thread at a time).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/manifest.h"
#include "engine/offsite/remote_sync.h"
#include "engine/protection/protection.h"

namespace qf::ProtectionModel {

struct Census {
  Totals totals;
  std::vector<int64_t> drivePending;
  int64_t cloudQueued = 0;
  std::vector<RemoteSync::PendingCounts> remotePending;
  std::map<std::string, int64_t> lacking;
  bool operator==(const Census&) const = default;
};

Census census(const Manifest& manifest, const Config& config);

// The census of the files whose rowid lies in [first, last] (see
// Manifest::forEachCopyState); the censuses of ranges that cover every rowid
// once add up to the whole census.
Census census(const Manifest& manifest, const Config& config, std::pair<int64_t, int64_t> rowids);

// Adds `part` into `sum` (both of the same settings).
void add(Census& sum, const Census& part);

}  // namespace qf::ProtectionModel
