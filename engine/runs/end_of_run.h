// The end-of-run steps every import run (card, camera, photo library) takes
// after its imports and before its summary line: the uploads of the run's
// new files to the remotes and to Google Photos with the records backup to
// the remotes, the purge of Recently Deleted, and the staging eviction.
//
// None of them fails: each reports what it did in log lines
// (StateFiles::log, so on standard output and in the engine log), and the
// offsite syncs they call write their own warning lines to standard error.
// The uploads give what happened at each offsite destination, so that a
// card run can count the failures and name them under its verdicts. They
// take no lock: the import runs call them while they hold the state
// directory's lock, the stand-alone sync pass without it; the offsite syncs
// claim each file before they send it (UploadClaims), so a sync beside a
// run never sends a file the run is sending.
//
// Thread safety: each runs on its caller's thread and uses the manifest
// only there; the uploads inside the syncs run on worker threads of their
// own (at most 4 per remote, "cloud_workers" for Google Photos).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/manifest.h"
#include "engine/core/state_files.h"
#include "engine/core/world.h"
#include "engine/offsite/cloud_client.h"
#include "engine/offsite/cloud_upload.h"
#include "engine/offsite/upload_failure.h"
#include "engine/protection/card_safety.h"
#include "engine/runs/peers.h"

namespace qf::Runner {

// The run's keys: the quick keys of the "files" rows recorded in the given
// sessions (NULL keys skipped). Empty when no session id is given.
std::set<std::string> runKeys(const Manifest& manifest, const std::vector<int64_t>& sessionIds);

// What one run's uploads did at one offsite destination ("gphotos" or a
// remote id).
struct OffsiteOutcome {
  std::string destId;
  int64_t uploaded = 0;
  int64_t errors = 0;
  int64_t heldElsewhere = 0;             // files another pass was sending
  std::optional<UploadFailure> failure{};  // the last failure (sign-in included)
  // Why the run sent nothing there when that is not a failure
  // ("automatic uploads to Google Photos are off — a sync sends them").
  std::optional<std::string> note{};
  bool operator==(const OffsiteOutcome&) const = default;
};
using OffsiteOutcomes = std::vector<OffsiteOutcome>;

// The errors a run counts for its uploads: each destination's errors, and
// one for a destination that stopped for want of a sign-in without one.
int64_t uploadErrors(const OffsiteOutcomes& outcomes);

// Besides the run's keys, the keys whose copies hold back the verdicts the
// run is about to give, per destination (CardSafety::lacking of its sources).
using Held = std::vector<ProtectionModel::Lack>;

// Uploads to every remote with stored keys, in settings order, the run's
// keys and the keys `held` names for that remote: nothing when there is no
// such remote, no session id or no key. For each remote whose keys are still
// stored: RemoteSync with 4 workers and the "sync" progress record; then
// "progress.json" is removed when it is this process's; then, when anything
// was uploaded, failed or was left to another pass, the line
//   offsite '<id>': <U> uploaded + verified, <E> errors[ — <last failure>][, <H> being sent by another run]
// After the last remote, when remoteRecordsDue, one records backup to the
// remotes (it prints its own lines), unless `records` leaves it to the
// caller.
enum class RemoteRecords {
  afterUploads,  // the backup follows the uploads
  byCaller,      // the caller runs it when it chooses (a card run: after its
                 // verdicts, which the whole-file snapshot would hold up)
};
OffsiteOutcomes autoRemotes(StateFiles& state, Manifest& manifest, const Config& config,
                            const World& world, const std::vector<int64_t>& sessionIds,
                            const Peers& peers, const Held& held = {},
                            RemoteRecords records = RemoteRecords::afterUploads);

// Whether the uploads of a run of `sessionIds` that gave `outcomes` call for
// a records backup to the remotes: some remote with stored keys, some
// session id, and files recorded in those sessions or uploaded to a remote.
bool remoteRecordsDue(const Manifest& manifest, const World& world,
                      const std::vector<int64_t>& sessionIds, const OffsiteOutcomes& outcomes);

// The Google Photos client of the state directory, from the token file as
// the command's picture holds it (World::googleToken), or null when the
// peers have no transport or the token file cannot be used.
std::unique_ptr<CloudClient> cloudClient(const StateFiles& state, const World& world,
                                         const Peers& peers);
// The same, or why the token file cannot be used (nothing without a
// transport).
Result<std::unique_ptr<CloudClient>, CloudError> cloudClientOrWhy(const StateFiles& state,
                                                                  const World& world,
                                                                  const Peers& peers);

// When a client could not be made because the token file is there but
// cannot be used: the failure (of the kind signIn) that says so. Nothing
// when the file is missing (never signed in, or disconnected) or the client
// failed otherwise.
// The token file is the one of the command's picture.
std::optional<UploadFailure> unusableToken(const World& world, const CloudError& why);

// The lines that report a Google Photos upload pass, each after `prefix`
// ("cloud: ", "google photos: "):
//   <U> uploaded + confirmed, <E> errors, <S> skipped[ — <last failure>][, <H> being sent by another run]
// and, when it stopped for want of a sign-in,
//   Google Photos needs signing in again (<why>) — <how to sign in again>
// The counts line is left out when `quiet` is set and nothing was
// uploaded, failed or left to another pass.
std::vector<std::string> cloudLines(const std::string& prefix, const CloudSync::Result& r,
                                    bool quiet);

// autoRemotes first, always. Then, only with Google Photos sync on, some
// session id and at least one key (the run's and those `held` names for
// "gphotos"): with automatic uploads ("cloud_auto") off, nothing but the
// outcome's note; with a token file that exists but cannot be used, its
// sign-in line and an outcome that says so; else uploads those keys (the
// connected drives may supply missing bytes), logs cloudLines("cloud: ",
// quiet), then fills the tag albums and logs "cloud: <N> added to tag
// albums" when N >= 1. Gives the remotes' outcomes, then Google Photos'.
OffsiteOutcomes autoCloud(StateFiles& state, Manifest& manifest, const Config& config,
                          const World& world, const std::vector<int64_t>& sessionIds,
                          const Peers& peers, const Held& held = {},
                          RemoteRecords records = RemoteRecords::afterUploads);

// Ends Recently Deleted for every photo whose time there is over: archive
// and drive copies go to the desktop's Trash, remote objects are deleted,
// and removed photos with a Google Photos copy of their own are listed in
// the album "Deleted in Quietframe" when Google Photos sync is on and its
// sign-in usable (CloudSignIn), else by a later pass. Logs, when photos were removed,
//   Recently Deleted: <R> photo(s) removed, <T> copies moved to the Trash or deleted
// and, when copies could not be moved,
//   WARNING Recently Deleted: <F> copies couldn't be moved to the Trash — retried next pass
void purgeDeleted(StateFiles& state, Manifest& manifest, const Config& config, const World& world,
                  const Peers& peers);

// Evicts from the staging archive the files protected elsewhere (nothing
// unless staging is active). When anything went: logs
//   staging: <N> file(s) protected elsewhere, <size> freed
// and brings the journal and the records on the connected drives up to date.
// Files that could not be removed:
//   WARNING staging: couldn't remove <F> staged file(s) — they stay until the next pass
void evictStaged(StateFiles& state, Manifest& manifest, const Config& config, const World& world);

}  // namespace qf::Runner
