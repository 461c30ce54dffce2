/*
 * Copies one object from a bucket into a local file by ranged GETs, one after the other, and
 * accepts it only by its hash. Each turn of the loop signs a request, checks the status and the
 * length, then hashes and writes the body, so an answer of the wrong size is not written. The
 * digest is compared last, after the flush and the close.
 */
#include "engine/offsite/remote_fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "engine/offsite/sigv4.h"

namespace qf::RemoteFetch {

std::optional<std::string> objectKeyOf(const std::string& path, const std::string& bucket) {
  const std::string prefix = "s3://" + bucket + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return path.substr(prefix.size());
}

std::optional<std::string> fetch(const S3Client& client, const http::Client& http, const std::string& objectKey,
                                 int64_t size, const std::string& sha, const std::string& into,
                                 int64_t chunkBytes) {
  const std::string name = "offsite copy " + objectKey;
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, so O_TRUNC cannot empty the
  // file it points to.
  fileio::UniqueFd out(::open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (out.get() < 0) return lastIoError("create " + into).describe();
  HashingWriter hash;
  int64_t at = 0;
  // An empty file needs no range (and has none to ask for).
  while (at < size) {
    // Range ends are inclusive, hence the -1: size 20 in chunks of 8 asks for 0-7, 8-15 and 16-19.
    // A chunk below 1 counts as 1, so the loop moves on.
    const int64_t last = std::min(size, at + std::max<int64_t>(1, chunkBytes)) - 1;
    auto request = client.signedRequest("GET", objectKey, SigV4::emptyPayloadSha256, std::nullopt,
                                        {{"range", "bytes=" + std::to_string(at) + "-" + std::to_string(last)}},
                                        std::chrono::system_clock::now());
    if (!request) return name + ": no address for it";
    auto answer = http.perform(*request);
    if (!answer.ok()) return name + ": " + answer.error().message;
    const http::Response& r = answer.value();
    // A store that ignores the range answers 200 with the whole object: taken
    // only when it is the whole object at the start.
    const bool whole = r.status == 200 && at == 0;
    if (r.status != 206 && !whole) return name + ": the store answered HTTP " + std::to_string(r.status);
    const int64_t expected = whole ? size : last - at + 1;
    if (static_cast<int64_t>(r.body.size()) != expected)
      return name + ": " + std::to_string(r.body.size()) + " bytes came for " + std::to_string(expected);
    hash.update(r.body);
    if (!fileio::writeAll(out.get(), r.body.data(), r.body.size())) return lastIoError("write " + into).describe();
    at += expected;
  }
  // The flush comes before the advice below because POSIX_FADV_DONTNEED does not drop pages that
  // are still dirty.
  if (::fdatasync(out.get()) != 0) return lastIoError("flush " + into).describe();
  ::posix_fadvise(out.get(), 0, 0, POSIX_FADV_DONTNEED);
  if (!out.reset()) return lastIoError("close " + into).describe();
  if (hash.finishHex() != sha) return name + ": its bytes are not the proven ones";
  return std::nullopt;
}

}  // namespace qf::RemoteFetch
