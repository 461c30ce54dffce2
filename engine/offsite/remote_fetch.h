// RemoteFetch: the bytes of a file's copy in a remote brought back into a
// local file, for the restore of an archive copy found damaged.
//
// The object is read in ranged GET requests of `chunk` bytes (at most one
// chunk in memory), each answer appended to the file while its bytes are
// hashed; the file is flushed and its cached pages dropped, so a proof that
// reads it again reads the device.
//
// Stateless; thread safety is that of the S3Client and http::Client given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/offsite/s3_client.h"
#include "engine/platform/http_client.h"

namespace qf::RemoteFetch {

inline constexpr int64_t chunk = 8 * 1024 * 1024;

// The object key of a remote copy recorded at `path` ("s3://BUCKET/KEY")
// in `bucket`; nothing for a path of another form or bucket.
std::optional<std::string> objectKeyOf(const std::string& path, const std::string& bucket);

// Writes object `objectKey` through `client` (signing) and `http` (sending)
// into `into`, created or truncated with mode 0644; gives nothing when it
// holds `size` bytes whose SHA-256 is `sha` (lower-case hex), else why not
// ("offsite copy PATH: ..."; a refused request with its HTTP status, a
// transport failure, a short or long object, other bytes). The file is left
// for the caller to remove on failure.
// `chunkBytes`: the bytes one request asks for.
std::optional<std::string> fetch(const S3Client& client, const http::Client& http, const std::string& objectKey,
                                 int64_t size, const std::string& sha, const std::string& into,
                                 int64_t chunkBytes = chunk);

}  // namespace qf::RemoteFetch
