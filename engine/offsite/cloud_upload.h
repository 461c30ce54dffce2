// CloudSync uploads: the Google Photos sync of the queue (pendingRows in
// cloud_sync.h), the album-title expansion and the album-id cache.
//
// The sync's own flow alone touches the manifest, the counts and the
// progress callback; only the uploads themselves run on worker threads, at
// most `workers` at once within one batch of 50 files. Warning lines go to
// standard error (`warn`), whole lines without a time stamp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/mirror_spec.h"
#include "engine/offsite/cloud_client.h"
#include "engine/offsite/upload_failure.h"

namespace qf::CloudSync {

inline constexpr const char* lastSyncKey = "cloud_last_sync";
inline constexpr const char* albumIdKeyPrefix = "gphotos_album_id_";
inline constexpr const char* ownPrefix = "gphotos:";
inline constexpr const char* mergedPrefix = "gphotos-merged:";
inline constexpr size_t batchSize = 50;

struct Result {
  int64_t uploaded = 0;  // items created and recorded as verified copies
  int64_t errors = 0;    // failed uploads, refused creations, items without id,
                         // items whose lookup failed (left pending)
  int64_t skipped = 0;   // rows whose bytes were found nowhere
  int64_t heldElsewhere = 0;  // rows another pass was sending (left to it)
  // The last failure, whenever errors >= 1 or the pass stopped; of the kind
  // signIn when it stopped because Google Photos needs a new sign-in.
  std::optional<UploadFailure> failure{};
  bool operator==(const Result&) const = default;
};

// Every "{date}" replaced by the local date "yyyy-MM-dd" of `today`.
std::string expandAlbum(const std::string& title, Date today = now());

// The album id cached in meta "gphotos_album_id_<title>", else a new album
// whose id is cached (a failure to cache is ignored). Fails with the
// client's error; nothing is cached then.
qf::Result<std::string, CloudError> ensureAlbum(Manifest& manifest, CloudClient& client,
                                                const std::string& title);

// Records one created item as a verified Google Photos copy: "gphotos:<id>"
// when the lookup returned the id, else "gphotos-merged:<id>". A failure is
// ignored (the file stays pending).
void recordItem(Manifest& manifest, const std::string& key, const std::string& sha, int64_t size,
                const std::string& mediaId, bool confirmed, const std::string& at);

struct SyncOptions {
  std::set<std::string> cloudExtensions;     // empty: every extension
  bool includeAll = false;                   // ignore the scope rule
  std::optional<std::set<std::string>> onlyKeys;  // only these keys (scope rule off)
  int64_t workers = 4;                       // uploads in flight (below 1: none start)
  std::optional<int64_t> limit;              // the first `limit` rows (negative: none)
  std::vector<MirrorSpec> sources;           // drives that may supply missing bytes
  std::function<void(int64_t finished, int64_t total)> progress;
};

// Uploads the selected rows, grouped by album (no album first, then titles
// in ascending order, each album resolved before any upload), in batches of
// 50: locate the bytes, claim the batch's files (UploadClaims: a file
// another pass is sending counts in heldElsewhere and is left to it, one
// that meanwhile has its copy is left out), upload, create the items (into
// the album; on a refusal the cached album id is dropped and the items go to
// the library), look them up again, record the copies and drop the claims.
// A lookup that fails records nothing: those items count as errors and stay
// pending. After a batch that reached recording with at least 5 errors and
// nothing uploaded, the rest of the group is skipped. Stores
// "cloud_last_sync" when anything was uploaded.
//
// Sign-in: when the last pass stopped for want of a sign-in
// (UploadFailures::last of the kind signIn), the token is renewed first and
// nothing is sent unless that works. When the token endpoint refuses the
// sign-in during the pass, no further upload starts and the pass ends after
// the uploads in flight. Either way `failure` says so (kind signIn); the
// token file stays as it is.
//
// The pass's last failure is stored (UploadFailures::remember) when it
// tried anything; a pass that tried and had no error clears it. Never fails.
Result sync(Manifest& manifest, CloudClient& client, const SyncOptions& options,
            std::ostream& warn);

}  // namespace qf::CloudSync
