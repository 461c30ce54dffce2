// The end-of-run steps every import run (card, camera, photo library) takes
// after its imports and before its summary line: the uploads of the run's
// new files to the remotes and to Google Photos with the records backup to
// the remotes, the purge of Recently Deleted, and the staging eviction.
//
// None of them fails or changes a run's exit code: each reports what it did
// in log lines (StateFiles::log, so on standard output and in the engine
// log), and the offsite syncs they call write their own warning lines to
// standard error. They take no lock: the import runs call them while they
// hold the state directory's lock, the stand-alone sync pass without it.
//
// Thread safety: each runs on its caller's thread and uses the manifest
// only there; the uploads inside the syncs run on worker threads of their
// own (at most 4 per remote, "cloud_workers" for Google Photos).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/manifest.h"
#include "engine/core/state_files.h"
#include "engine/offsite/cloud_client.h"
#include "engine/runs/peers.h"

namespace qf::Runner {

// The run's keys: the quick keys of the "files" rows recorded in the given
// sessions (NULL keys skipped). Empty when no session id is given.
std::set<std::string> runKeys(const Manifest& manifest, const std::vector<int64_t>& sessionIds);

// Uploads the run's keys to every remote with stored keys, in settings order:
// nothing when there is no such remote, no session id or no run key. For each
// remote whose keys are still stored: RemoteSync with 4 workers and the "sync"
// progress record; then "progress.json" is removed when it is this process's;
// then, when anything was uploaded or failed, the line
//   offsite '<id>': <U> uploaded + verified, <E> errors
// After the last remote, one records backup to the remotes (it prints its
// own lines).
void autoRemotes(StateFiles& state, Manifest& manifest, const Config& config,
                 const std::vector<int64_t>& sessionIds, const Peers& peers);

// The Google Photos client of the state directory, or null when the peers
// have no transport or the token file cannot be used.
std::unique_ptr<CloudClient> cloudClient(const StateFiles& state, const Peers& peers);

// autoRemotes first, always. Then, only with Google Photos sync on and
// automatic ("cloud_auto"), some session id, a usable token file and at
// least one run key: uploads the run's keys to Google Photos (the connected
// drives may supply missing bytes) and logs, when anything was uploaded,
//   cloud: <U> uploaded + confirmed, <E> errors, <S> skipped
// then fills the tag albums and logs "cloud: <N> added to tag albums" when
// N >= 1. A token file that cannot be used stops it without a line.
void autoCloud(StateFiles& state, Manifest& manifest, const Config& config,
               const std::vector<int64_t>& sessionIds, const Peers& peers);

// Ends Recently Deleted for every photo whose time there is over: archive
// and drive copies go to the desktop's Trash, remote objects are deleted,
// and removed photos with a Google Photos copy of their own are listed in
// the album "Deleted in Quietframe" when Google Photos sync is on and the
// token file is usable. Logs, when photos were removed,
//   Recently Deleted: <R> photo(s) removed, <T> copies moved to the Trash or deleted
// and, when copies could not be moved,
//   WARNING Recently Deleted: <F> copies couldn't be moved to the Trash — retried next pass
void purgeDeleted(StateFiles& state, Manifest& manifest, const Config& config,
                  const Peers& peers);

// Evicts from the staging archive the files protected elsewhere (nothing
// unless staging is active). When anything went: logs
//   staging: <N> file(s) protected elsewhere, <size> freed
// and brings the journal and the records on the connected drives up to date.
// Files that could not be removed:
//   WARNING staging: couldn't remove <F> staged file(s) — they stay until the next pass
void evictStaged(StateFiles& state, Manifest& manifest, const Config& config);

}  // namespace qf::Runner
