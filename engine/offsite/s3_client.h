// S3Client: the object operations the engine needs on one S3-compatible
// remote, every request signed with SigV4.
//
//   putVerified   a file of up to 64 MiB: one PUT, streamed from disk, with
//                 its SHA-256 as "x-amz-checksum-sha256"; then a HEAD that
//                 reads the checksum the service stored, which must equal it.
//                 A larger file: a multipart upload (below)
//   exists        HEAD: true for 2xx, false for 404
//   remove        DELETE; any 2xx succeeds
//   headChecksum  HEAD with "x-amz-checksum-mode: ENABLED"
//
// Callers give full object keys (RemoteSpec::key); the client adds nothing.
// Every request carries an idle time-out of 60 s and is made once, except a
// part of a multipart upload. The file's digest is the caller's (for archived
// files, the manifest's). The file is opened once, before any request: one
// that cannot be opened starts nothing.
//
// A multipart upload (S3Multipart has the plan):
//  1. one read of the file gives each part's SHA-256 and the whole file's,
//     which must equal the caller's digest, else nothing is started;
//  2. CreateMultipartUpload (POST ?uploads) with "x-amz-checksum-algorithm:
//     SHA256" and the file's digest as metadata "x-amz-meta-sha256";
//  3. UploadPart, four parts in flight, each streamed from the open file
//     with its own "x-amz-checksum-sha256"; a part that gets no answer, or a
//     5xx or 429 answer, is sent again (S3Multipart::partAttempts), never
//     the whole file;
//  4. CompleteMultipartUpload with every part's ETag and checksum; an answer
//     of 200 that holds an error counts as the error;
//  5. a HEAD with the checksum mode: the service's checksum must be the
//     composite of exactly the parts sent ("<base64>-<count>") and the
//     metadata must be the file's digest.
// An upload that fails in 3 or 4 is aborted (DELETE ?uploadId=), so no part
// stays stored; when the abort fails too, the error's note says so.
//
// Object URLs: with an endpoint, its scheme and port, and its host (path
// style) or the bucket, "." and its host (virtual-hosted style); without one,
// https and "s3.<region>.amazonaws.com" (with the bucket in front unless path
// style). The path is "/<bucket>/<key>" in path style, "/<key>" otherwise,
// encoded with SigV4::uriEncode (slashes kept). An endpoint that is set but is
// no http(s) URL with a host gives no URL (badURL): requests never go to the
// public service in its place.
//
// Thread safety: an S3Client is an immutable value; any number of operations
// may run at once on one client or its copies. It shares only the caller's
// http::Client, which must outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/result.h"
#include "engine/core/remote_secrets.h"
#include "engine/core/remote_spec.h"
#include "engine/offsite/sigv4.h"
#include "engine/platform/http_client.h"

namespace qf {

// Why an operation failed. describe() is the printed text:
//   http              "S3 returned HTTP <status>" and ": <body>" when the body is not empty
//   checksumMismatch  "checksum mismatch: expected <expected>, got <got>"
//   transport         "network error: <message>"
//   badURL            "could not build the request URL"
//   missingChecksum   "the store did not report a SHA-256 checksum on read-back"
//   file              the message: the file to send cannot be read, is too
//                     large, or no longer holds the bytes of its digest
//   badAnswer         "the store's answer could not be used: <message>"
// and, when `note` is set, "; " and the note.
struct S3Error {
  enum class Kind { http, checksumMismatch, transport, badURL, missingChecksum, file, badAnswer };
  Kind kind = Kind::transport;
  long status = 0;       // http
  std::string body;      // http: at most the first 512 bytes, as UTF-8
  std::string expected;  // checksumMismatch
  std::string got;       // checksumMismatch
  std::string message;   // transport, file, badAnswer
  std::string note;      // what else went wrong, e.g. an abort that failed

  static S3Error http(long status, std::string body);
  static S3Error checksumMismatch(std::string expected, std::string got);
  static S3Error transport(std::string message);
  static S3Error badURL();
  static S3Error missingChecksum();
  static S3Error file(std::string message);
  static S3Error badAnswer(std::string message);
  std::string describe() const;
};

class S3Client {
 public:
  S3Client(RemoteSpec spec, RemoteCredentials creds, const http::Client& session)
      : spec_(std::move(spec)), creds_(std::move(creds)), session_(&session) {}

  // Uploads `file` as `key` and proves the stored copy. `sha256Hex` is the
  // file's digest (64 lower-case hex digits); any other text fails with
  // transport("bad sha256 hex") before any request. A file larger than
  // S3Multipart::maxObjectSize fails without a request. A failed proof leaves
  // the object in the store.
  Status<S3Error> putVerified(const std::string& file, const std::string& key,
                              const std::string& sha256Hex) const;
  Result<bool, S3Error> exists(const std::string& key) const;
  Status<S3Error> remove(const std::string& key) const;
  // The stored checksum (base64), or nothing when the service reports none.
  Result<std::optional<std::string>, S3Error> headChecksum(const std::string& key) const;

  std::optional<std::string> objectUrl(const std::string& key, std::string_view query = {}) const;
  // The request, signed at `now`, or nothing when there is no object URL.
  // `query` (without "?", already encoded) follows the object's path.
  std::optional<http::Request> signedRequest(std::string_view method, const std::string& key,
                                             std::string_view payloadSha256Hex,
                                             const std::optional<std::string>& checksumBase64,
                                             const SigV4::Headers& extraHeaders,
                                             std::chrono::system_clock::time_point now,
                                             std::string_view query = {}) const;

  // Hex text (pairs of digits, either case; an odd last digit is a byte of
  // its own) as standard base64; nothing when a pair is not hex.
  static std::optional<std::string> hexToBase64(std::string_view hex);

 private:
  Result<http::Response, S3Error> send(const http::Request& request) const;
  Status<S3Error> putWhole(int fd, const std::string& key, const std::string& sha256Hex,
                           int64_t size) const;
  // In s3_multipart.cpp.
  Status<S3Error> putInParts(int fd, const std::string& file, const std::string& key,
                             const std::string& fileSha, int64_t size) const;
  // The answer's status and the start of its body as an http error.
  static S3Error refusal(const http::Response& r);
  static Status<S3Error> ensure2xx(const http::Response& r);

  RemoteSpec spec_;
  RemoteCredentials creds_;
  const http::Client* session_;
};

}  // namespace qf
