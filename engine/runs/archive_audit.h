// The archive audit: re-checks the copies the manifest records and says which
// are missing or damaged.
//
// Only copies that are files are read: the archive's and the backup drives'.
// A copy kept online (Google Photos, whose paths begin with "gphotos:" or
// "gphotos-merged:", and the remotes, whose paths begin with "s3://") is never
// read here; its destination is named in `online` instead, so it is reported
// as not checked and never as missing.
//
// A full audit re-reads the files through a VerifyPipeline: each device's
// copies on a thread of their own, read ahead of the hashing, while the
// caller's thread goes on looking at the next copies.
//
// Thread safety: stateless; uses the Manifest passed in on its caller's
// thread only (one thread at a time per Manifest). Takes no lock: an audit
// may run beside an import.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/manifest.h"

namespace qf::Maintenance {

struct AuditResult {
  int64_t tracked = 0;  // copies examined
  int64_t healthy = 0;  // of those, present with the recorded size (and digest)
  // "<destination id>: <path>", in the order the manifest lists the copies:
  std::vector<std::string> missing;  // no file, or its attributes unreadable
  std::vector<std::string> damaged;  // another size, or (full) another digest
  // (full) "<destination id>: <path> (why)" of the copies whose re-read could
  // not be made to come from their device (QuickKey::ReadBack's notReached):
  // neither healthy nor damaged, their proof left as it was.
  std::vector<std::string> notReached;
  // Destinations whose file copies were passed over because `reachable`
  // does not name them (a drive that is not connected).
  std::set<std::string> skippedDestinations;
  // Destinations whose copies are kept online and so were not read.
  std::set<std::string> online;
  // The damage marks this audit wrote (Manifest::markCopyDamaged), in the
  // order they were found.
  std::vector<Manifest::DamagedCopy> marked;

  bool operator==(const AuditResult&) const = default;
};

// Destination id to folder: the destinations that can be read now.
using Reachable = std::map<std::string, std::string>;
// (position counted from 1, number of copies), before each copy is looked at.
using AuditProgress = std::function<void(int64_t, int64_t)>;

// Examines every copy of Manifest::allCopies() (only those of `onlyKeys` when
// given), in order:
//  - a path beginning with "evicted:" or "deleted:" counts nowhere;
//  - a copy kept online adds its destination to `online`;
//  - with `reachable` given, a destination it does not name goes to
//    `skippedDestinations` (the folders themselves are not used: each copy is
//    read at its recorded path);
//  - otherwise the copy counts in `tracked`: unreadable attributes make it
//    missing; a size other than the recorded one (or no size, as for a
//    folder) damaged; else, in a quick audit or without a recorded digest,
//    healthy (damaged when it was found damaged before: only its bytes read
//    again prove it); in a full audit it is re-read from the device
//    (as QuickKey::verify): a match is healthy and stamps the copy verified
//    now (Manifest::stampVerified, which ends an earlier damage), a mismatch
//    damaged, a read that could not come from the device `notReached`. Stamps are written in batches, each batch one transaction; a
//    failed stamp is ignored.
//  - every copy found damaged has its verification withdrawn
//    (Manifest::markCopyDamaged, with the time and what was found: another
//    size, not a regular file, other bytes), so that it counts nowhere and
//    the next sync or run makes it again from a sound copy; the rows are
//    written in one transaction after the walk, a failure ignored, and those
//    written are given in `marked`. A missing copy is only reported (a
//    drive's recorded copies are checked again by every run before it
//    judges), except a copy elsewhere that is the archive's own file (the
//    device and inode of the file's archive copy: a hard link, a bind
//    mount): it is missing, "<entry> (the archive's own file, not a second
//    copy)", and stops counting (Manifest::markCopyMissing, in the same
//    transaction), so the next sync or run makes a real copy.
// Without `onlyKeys`, stores one time stamp under AuditMeta::lastAuditAt
// ("last_audit_at") and, for a full audit, AuditMeta::lastFullAuditAt
// ("last_full_audit_at"); failures are ignored. Never fails.
AuditResult audit(Manifest& manifest, bool full, const std::optional<Reachable>& reachable,
                  const std::optional<std::set<std::string>>& onlyKeys,
                  const AuditProgress& progress = {});

}  // namespace qf::Maintenance
