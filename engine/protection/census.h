// ProtectionModel::census: the protection totals and the length of every
// destination's pending list, all from one reading of the manifest's census
// classes (Manifest::forEachCensusClass: the files counted by the facts the
// rule reads of them, a few hundred rows however many days the library
// holds). The status document and the attention items need all of these
// together; computed one by one, each would read every file and its copies
// again. One file stands for each class; where none can (a stored frontier
// that is no day), the files are read one by one.
//
// A file of an earlier version read as it stands has groups by import day
// and capture day instead: a group's files share their import key (the first
// characters of the import time), which decides every comparison of their
// import time with a stored time except when the key begins that time; the
// files of such a key are read one by one (Manifest::forEachCopyState with
// the key).
//
// Each number equals what its own operation gives on the same manifest:
//   totals          the files not in the library's trash (hidden ones
//                   count), and those of them whose copies the rule counts
//                   (Rule::have, no drive away) reach their need
//   drivePending    the rows of Manifest::pending(drive.id) that the drive
//                   accepts, for each drive of config.mirrors, in its order
//   cloudQueued     CloudSync::pendingRows(cloudExtensions, false).size()
//                   while cloud sync is on; 0 while it is off
//   remotePending   the lengths of RemoteSync::pendingRows without and with
//                   includeAll, for each remote of config.remotes, in its
//                   order
//   lacking         for each destination id, how many files short of their
//                   need lack a copy there that the rule counts for them
//                   (Rule::eligibleIds without a verified copy)
//
// Never fails (a failed query counts nothing). Thread safety: that of the
// Manifest (one thread at a time).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/manifest.h"
#include "engine/core/world.h"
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

Census census(const Manifest& manifest, const Config& config, const World& world);

// The same census from every file read one by one (Manifest::forEachCopyState):
// what the groups must add up to.
Census scanCensus(const Manifest& manifest, const Config& config, const World& world);

}  // namespace qf::ProtectionModel
