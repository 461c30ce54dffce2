// UploadLeftovers: the unfinished multipart uploads under a remote's prefix,
// which the service keeps (and bills) until they are completed or aborted.
//
// After a remote's uploads, clean lists them (ListMultipartUploads) and
// aborts:
//   - those this state started (StartedUploads) whose file no longer needs
//     them: `stillNeeded` says no (the file got its copy, changed or is
//     gone); and
//   - those it did not start that began more than staleAfter ago.
// An upload of this state that is still needed stays for the next run to
// resume, and one of another process begun within staleAfter is left alone:
// it may be in progress. Uploads this state kept that the service no longer
// lists are forgotten (those kept before the listing began: another run's
// new upload is not lost).
//
// Thread safety: stateless; the calls block the caller's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/local_time.h"
#include "engine/core/remote_spec.h"
#include "engine/offsite/s3_client.h"
#include "engine/offsite/started_uploads.h"

namespace qf::UploadLeftovers {

inline constexpr std::chrono::hours staleAfter{24};

// The prefix under which a remote's objects lie: its own with one "/" at
// the end, or empty for a remote without one.
std::string prefixOf(const RemoteSpec& remote);

struct Outcome {
  int64_t aborted = 0;                  // uploads aborted
  std::vector<std::string> problems;    // what could not be listed or aborted, for people
};

Outcome clean(const S3Client& client, StartedUploads& started, const RemoteSpec& remote,
              const std::function<bool(const StartedUploads::Upload&)>& stillNeeded, Date now);

// The open uploads under the remote's prefix, the oldest first (those
// without a time last).
Result<std::vector<OpenUpload>, S3Error> openUnder(const S3Client& client, const RemoteSpec& remote);

}  // namespace qf::UploadLeftovers
