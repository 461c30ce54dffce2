// Runner::syncAll: the stand-alone sync pass. Brings every further copy up
// to date without importing anything: the connected backup drives (with
// their journal and records; a drive copy found damaged is made again),
// Google Photos with its tag albums (whatever "cloud_auto" says), every
// remote with stored keys and the records backup to the remotes; then the
// archive files found damaged made again from sound copies (repairArchive),
// the purge of Recently Deleted, the staging eviction and the protection
// count. Its report lines go to standard output. While it catches a drive
// up, its progress record ("kind" "sync", "source" the drive's id, "done" and
// "total" files, "copied") is written anew at each copy made, so a pass that
// is killed leaves how far it got; it is removed once the drives are done.
//
// The pass takes no lock for the copies, so it may run beside an import of
// another process: the offsite syncs claim each file before they send it
// (UploadClaims), and its manifest statements wait up to 10 s for the
// import's. The archive repair, the purge and the staging eviction write,
// move or remove archive files, so they run only when the pass gets the
// state directory's lock, which it gives back right after them; when an
// import holds it they are left out with one log line.
//
// A destination whose step throws is logged as an error line
// (guarded_step.h) and counted as failed; the pass goes on with the others.
//
// Runs on the caller's thread.
#pragma once

#include <string>

#include "engine/runs/peers.h"

namespace qf::Runner {

// Google Photos is reported with cloudLines (end_of_run.h), its failure and
// its sign-in line included; a token file that exists but cannot be used
// gives that sign-in line alone. A remote's line ends with its last failure
// when it counted errors.
//
// Gives the exit code: 1 when the settings are at fault (StateOpen::settings'
// line, nothing touched), when the manifest cannot be opened or fails its
// check (logged as "ERROR: cannot open manifest PATH: REASON" or "ERROR: the
// manifest PATH is damaged ...", and nothing else is done), when a drive,
// Google Photos or a remote counted an error, when Google Photos needs a new
// sign-in, when a damaged archive file could not be restored although a
// sound copy was within reach, or when nothing could be synced ("nothing to sync — add a backup
// drive, Google Photos or offsite storage"); else 0.
int syncAll(const std::string& stateDir, const Peers& peers);

}  // namespace qf::Runner
