// S3Client: the object operations the engine needs on one S3-compatible
// remote, every request signed with SigV4.
//
//   putVerified   one PUT of a whole file, streamed from disk, with its
//                 SHA-256 as "x-amz-checksum-sha256"; then a HEAD that reads
//                 the checksum the service stored, which must equal it
//   exists        HEAD: true for 2xx, false for 404
//   remove        DELETE; any 2xx succeeds
//   headChecksum  HEAD with "x-amz-checksum-mode: ENABLED"
//
// Callers give full object keys (RemoteSpec::key); the client adds nothing.
// Every request carries an idle time-out of 60 s and is made once: no retry.
// The file's digest is the caller's (for archived files, the manifest's):
// the client reads file bytes only to send them.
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
struct S3Error {
  enum class Kind { http, checksumMismatch, transport, badURL, missingChecksum };
  Kind kind = Kind::transport;
  long status = 0;       // http
  std::string body;      // http: at most the first 512 bytes, as UTF-8
  std::string expected;  // checksumMismatch
  std::string got;       // checksumMismatch
  std::string message;   // transport

  static S3Error http(long status, std::string body);
  static S3Error checksumMismatch(std::string expected, std::string got);
  static S3Error transport(std::string message);
  static S3Error badURL();
  static S3Error missingChecksum();
  std::string describe() const;
};

class S3Client {
 public:
  S3Client(RemoteSpec spec, RemoteCredentials creds, const http::Client& session)
      : spec_(std::move(spec)), creds_(std::move(creds)), session_(&session) {}

  // Uploads `file` as `key` and proves the stored copy. `sha256Hex` is the
  // file's digest (lower-case hex); one that is not hex fails with
  // transport("bad sha256 hex") before any request. A failed proof leaves the
  // object in the store.
  Status<S3Error> putVerified(const std::string& file, const std::string& key,
                              const std::string& sha256Hex) const;
  Result<bool, S3Error> exists(const std::string& key) const;
  Status<S3Error> remove(const std::string& key) const;
  // The stored checksum (base64), or nothing when the service reports none.
  Result<std::optional<std::string>, S3Error> headChecksum(const std::string& key) const;

  std::optional<std::string> objectUrl(const std::string& key) const;
  // The request, signed at `now`, or nothing when there is no object URL.
  std::optional<http::Request> signedRequest(std::string_view method, const std::string& key,
                                             std::string_view payloadSha256Hex,
                                             const std::optional<std::string>& checksumBase64,
                                             const SigV4::Headers& extraHeaders,
                                             std::chrono::system_clock::time_point now) const;

  // Hex text (pairs of digits, either case; an odd last digit is a byte of
  // its own) as standard base64; nothing when a pair is not hex.
  static std::optional<std::string> hexToBase64(std::string_view hex);

 private:
  Result<http::Response, S3Error> send(const http::Request& request) const;

  RemoteSpec spec_;
  RemoteCredentials creds_;
  const http::Client* session_;
};

}  // namespace qf
