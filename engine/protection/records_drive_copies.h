// RecordsBackup on backup drives: the pass that writes a new records
// snapshot to every given drive in the layout of records_layout.h, with a
// short dated history thinned by prunable().
//
// On one drive a write never leaves it without a current copy: the new
// snapshot is copied to the temporary file beside the current copy, flushed,
// and renamed over it; the earlier copy enters the history as a hard link to
// the current file (a copy where the drive has no links), made before the
// rename. So a write that fails at any step leaves the previous current copy
// where it was. A drive that holds the snapshot already is not written.
//
// No lock guards a drive: one writer per drive at a time (the fixed temporary
// names assume it). Thread safety: runs on the caller's thread and blocks it;
// drives are written one after another.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/mirror_spec.h"
#include "engine/protection/records_backup.h"
#include "engine/protection/records_snapshot.h"

namespace qf::RecordsBackup {

// Writes `prepared` to the drive whose root folder is `driveRoot`, on the
// pass of `now`. Gives written, writtenKeepingPrevious, refused or failed
// (with the system's error text), never unchanged:
//  1. The previous copy is the current copy when Records::inspect reads it
//     (an unreadable file counts as none and is replaced, not kept).
//  2. decide(prepared.files, its count): refuse gives refused at once and
//     touches nothing; writeKeepingPrevious sets keep.
//  3. The drive root must be an existing folder (an unmounted drive is never
//     written through its mount point); the history folder is created.
//  4. The snapshot is copied to the temporary file (mode 0600: private to
//     its user) with `now` as its modification time and flushed.
//  5. With a previous copy saved on day D (dayText of its file time): when
//     keep, it is linked (or copied) to "<D>-before-drop.db" in the history;
//     when D is not the day of `now`, to "<D>.db". Each history copy keeps
//     the file time of the current copy and replaces an earlier file of that
//     name by rename.
//  6. The temporary file is renamed over the current copy.
//  7. Retention: every history file "<name>.db" whose name prunable() gives is
//     deleted (failures ignored; an unlistable folder deletes nothing).
// On failure the temporary file is removed; history copies already made stay.
//
// `calls` are the renames and links the write makes; tests replace them to
// play a drive that fails part-way or has no hard links.
struct DriveCalls {
  std::function<int(const char* from, const char* to)> rename = ::rename;
  std::function<int(const char* from, const char* to)> link = ::link;
};
Outcome writeToDrive(const Prepared& prepared, const std::string& driveRoot, Date now,
                     const DriveCalls& calls = {});

// A backup drive as a destination of a pass (kind "drive"): gives unchanged,
// and writes nothing, when the drive's current copy is the snapshot already
// (its ledger entry has the snapshot's digest and no error, and the file
// there the snapshot's size; that file is made 0600), with the entry's count
// as previousFiles; else
// writes with writeToDrive, its previousFiles the count of the drive's
// current copy read just before the write.
class DriveDestination : public RecordsDestination {
 public:
  explicit DriveDestination(MirrorSpec mirror) : mirror_(std::move(mirror)) {}
  const std::string& id() const override { return mirror_.id; }
  std::string_view kind() const override { return "drive"; }
  std::optional<DestinationResult> write(const Prepared& prepared,
                                         const std::optional<Ledger::Entry>& entry,
                                         Date now) override;

 private:
  MirrorSpec mirror_;
};

// The records pass over backup drives: backUp() with a DriveDestination per
// mirror, in order, and one ledger update for the whole pass. Nothing at all
// when `mirrors` is empty. Fits Mirrors::RecordsToDrives. Never fails.
void toDrives(const Manifest& manifest, const std::vector<MirrorSpec>& mirrors);

// The same with the pass's date taken from `clock` (tests).
void toDrivesWithClock(const Manifest& manifest, const std::vector<MirrorSpec>& mirrors,
                       const PassClock& clock);

}  // namespace qf::RecordsBackup
