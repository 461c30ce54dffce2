// RecordsBackup on remotes: the records snapshot kept in every remote that
// has stored keys.
//
// Objects, each under the remote's prefix (RemoteSpec::key):
//   .quietframe/manifest.snapshot.db   the current copy
//   .quietframe/records/<day>.db       the first snapshot written on that day
// A remote cannot be listed cheaply, so its dated copies are named in its
// ledger entry's history; "<day>-before-drop" marks the newest day's copy as
// the larger copy kept when the records shrank (no object of its own).
//
// Thread safety: runs on the caller's thread and blocks it; remotes are
// written one after another, each one's requests one after another.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/remote_spec.h"
#include "engine/core/world.h"
#include "engine/offsite/s3_client.h"
#include "engine/platform/http_client.h"
#include "engine/protection/records_backup.h"

namespace qf::RecordsBackup {

inline constexpr const char* remoteLatestPath = ".quietframe/manifest.snapshot.db";

// The relative path of a day's dated copy: ".quietframe/records/<day>.db".
std::string remoteDayPath(const std::string& day);

// Writes `prepared` to one remote whose ledger entry is `entry`:
//  1. decide() against the entry's count; without a count and with an empty
//     snapshot the store is asked whether a current copy exists (yes, or no
//     answer: refused);
//  2. unless the records shrank, nothing is sent (unchanged) when the last
//     attempt did not fail, today's copy is in the history, and the entry has
//     the snapshot's digest, or was saved less than 6 hours before `now` with
//     the same count and newest import;
//  3. when the records shrank, the newest day of the history is marked
//     "-before-drop";
//  4. the current copy is uploaded and proven; then, when today is not in
//     the history, today's dated copy, and today joins the history;
//  5. retention: the dated copies of the names prunable() gives are deleted;
//     a name leaves the history only when its deletion succeeded.
// Gives the outcome and the new history (absent: unchanged).
DestinationResult writeToRemote(const Prepared& prepared, const S3Client& client,
                                const RemoteSpec& remote, const std::optional<Ledger::Entry>& entry,
                                Date now);

// A remote as a destination of a pass (kind "s3"), with the keys the
// command found stored for it.
class RemoteDestination : public RecordsDestination {
 public:
  RemoteDestination(RemoteSpec remote, RemoteCredentials keys, const http::Client& session)
      : remote_(std::move(remote)), keys_(std::move(keys)), session_(&session) {}
  const std::string& id() const override { return remote_.id; }
  std::string_view kind() const override { return "s3"; }
  std::optional<DestinationResult> write(const Prepared& prepared,
                                         const std::optional<Ledger::Entry>& entry,
                                         Date now) override;

 private:
  RemoteSpec remote_;
  RemoteCredentials keys_;
  const http::Client* session_;
};

// The records pass over the remotes with stored keys (World::connectedRemotes),
// in settings order, the ledger updated after each. Nothing at all when there
// are none. Never fails.
void toRemotes(const Manifest& manifest, const World& world, const http::Client& session,
               const PassClock& clock = {});

}  // namespace qf::RecordsBackup
