// StartedUploads: the multipart uploads a state started and has not yet
// finished, kept in "offsite-uploads.json" beside the manifest so that a run
// that was stopped, killed or cut off resumes them instead of sending their
// files again, and so that leftovers can be told from another process's
// uploads.
//
// For each upload: the remote and bucket, the object key, the upload id, the
// file it sends (quick key, size, SHA-256, the part size) and when it was
// started; and each part as the service acknowledged it (number, size,
// SHA-256, ETag). A part is added as soon as its answer arrives; an upload is
// forgotten once it was completed or aborted.
//
// The file (mode 0600) is rewritten whole with each change (a temporary file
// renamed over it, flushed), under a lock on ".offsite-uploads.json.lock", so
// any number of threads and processes may change it at once. A file that
// cannot be read or parsed counts as empty: its uploads are started again
// and the next change replaces it (the leftovers are removed a day later as
// any other's); the first such read writes a warning naming the file and the
// reason to standard error.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/result.h"

namespace qf {

class StartedUploads {
 public:
  static constexpr const char* fileName = "offsite-uploads.json";

  struct Part {
    int number = 0;        // from 1
    int64_t size = 0;      // bytes
    std::string sha256;    // lower-case hex
    std::string etag;      // as the service answered it, quotes kept
    bool operator==(const Part&) const = default;
  };
  struct Upload {
    std::string remote;     // the remote's id
    std::string bucket;
    std::string key;        // the object key
    std::string uploadId;
    std::string quickKey;   // the file's, or empty for a file the manifest does not list
    int64_t size = 0;       // the file's size
    std::string sha256;     // the file's digest, lower-case hex
    int64_t partSize = 0;
    std::string startedAt;  // the engine's time stamp
    std::vector<Part> parts;  // ascending by number, one entry per number
    bool operator==(const Upload&) const = default;
  };

  // The file in `folder` (the manifest's folder).
  explicit StartedUploads(const std::string& folder);

  const std::string& path() const { return path_; }

  // Every upload of `remote` in `bucket`.
  std::vector<Upload> of(const std::string& remote, const std::string& bucket) const;
  // The upload of this object, when one is kept.
  std::optional<Upload> find(const std::string& remote, const std::string& bucket,
                             const std::string& key) const;

  // Keeps `upload` (its parts as given), replacing one kept for the same
  // object. Fails with the file and the reason.
  Status<std::string> begin(const Upload& upload);
  // Adds or replaces a part of the kept upload with this id; nothing happens
  // when that upload is not kept.
  Status<std::string> addPart(const std::string& uploadId, const Part& part);
  // Forgets the upload with this id (nothing when it is not kept).
  Status<std::string> forget(const std::string& uploadId);

 private:
  std::vector<Upload> read() const;
  Status<std::string> change(const std::function<void(std::vector<Upload>&)>& edit);

  std::string path_;
  mutable std::atomic<bool> warned_{false};
};

}  // namespace qf
