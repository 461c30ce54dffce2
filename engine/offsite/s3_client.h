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
//   head          the same HEAD: the object's size, stored checksum and kept
//                 digest, or nothing for 404
//   listParts     ListParts (GET ?uploadId=), every page
//   listUploads   ListMultipartUploads (GET ?uploads&prefix=) with
//                 "encoding-type=url", every page
//   abortUpload   AbortMultipartUpload (DELETE ?uploadId=)
//
// Callers give full object keys (RemoteSpec::key); the client adds nothing.
// Every request carries an idle time-out of 60 s and is made once, except
// those of an upload under way (below). The file's digest is the caller's
// (for archived files, the manifest's). The file is opened once, before any
// request: one that cannot be opened starts nothing. The HEAD that proves a
// single PUT is asked again as the requests of a multipart upload are.
//
// With PutOptions::reuseProven, putVerified first asks for the object (HEAD):
// an object of the file's size whose stored checksum is the file's SHA-256
// (one PUT), or the composite of the file's parts while its kept digest
// "x-amz-meta-sha256" is the file's (an upload in parts), is the proven copy
// and nothing is sent.
//
// A multipart upload (S3Multipart has the plan):
//  1. one read of the file gives each part's SHA-256 and the whole file's,
//     which must equal the caller's digest, else nothing is started;
//  2. with PutOptions::started, an upload kept there for this object is
//     resumed when it is of the same file (size, digest, part size): the
//     service's parts (ListParts) whose size and checksum are the file's
//     part's stay, the others are sent. One of another file is aborted; one
//     the service no longer has (404), or whose parts it will not list, is
//     started again;
//  3. otherwise CreateMultipartUpload (POST ?uploads) with
//     "x-amz-checksum-algorithm: SHA256" and the file's digest as metadata
//     "x-amz-meta-sha256", kept in `started` before any part is sent;
//  4. UploadPart, four parts in flight, each streamed from the open file
//     with its own "x-amz-checksum-sha256", each kept in `started` as soon
//     as it is acknowledged;
//  5. CompleteMultipartUpload with every part's ETag and checksum; an answer
//     of 200 that holds an error counts as the error. When the answer is
//     lost, or says the upload is gone (404 NoSuchUpload), the object is
//     asked for (as with reuseProven): when it is the proven copy the upload
//     succeeded;
//  6. a HEAD with the checksum mode: the service's checksum must be the
//     composite of exactly the parts sent ("<base64>-<count>") and the
//     metadata must be the file's digest.
// A part, the completion and the proving HEAD that get no answer, or a 5xx
// or 429 answer, are sent again after growing pauses (S3Multipart::retryPause)
// until the file's deadline (PutOptions::deadline); the whole file is never
// sent again. The first requests (the HEAD of reuseProven, ListParts,
// CreateMultipartUpload) are made once: a service out of reach fails the
// file at once, and a kept upload stays for the next run. An upload that is refused (another answer) is aborted (DELETE
// ?uploadId=), so no part stays stored; when the abort fails too, the
// error's note says so. An upload that ran out of time is aborted too
// unless it is kept in `started`: then its parts stay for the next run, and
// the note says so.
//
// Object URLs: with an endpoint, its scheme and port, and its host (path
// style) or the bucket, "." and its host (virtual-hosted style); without one,
// https and "s3.<region>.amazonaws.com" (with the bucket in front unless path
// style). The path is "/<bucket>/<key>" in path style, "/<key>" otherwise,
// encoded with SigV4::uriEncode (slashes kept). A bucket's own requests (the
// listing of uploads) have the path "/<bucket>" or "/". An endpoint that is
// set but is no http(s) URL with a host gives no URL (badURL): requests never
// go to the public service in its place.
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
#include <vector>

#include "engine/core/local_time.h"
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

class StartedUploads;
class S3PartsUpload;

// What a HEAD finds of an object.
struct StoredObject {
  int64_t size = -1;                      // Content-Length; -1 when the answer has none
  std::optional<std::string> checksum;    // "x-amz-checksum-sha256" (base64, "-<count>" for parts)
  std::optional<std::string> keptSha256;  // "x-amz-meta-sha256"
};

// Whether `stored` is the proven copy of a file of `size` bytes whose digest
// is `sha256Hex`: its stored checksum is the file's (one PUT), or it is
// `composite` (the file's parts, S3Multipart::compositeChecksum) and the
// digest kept with it is the file's.
bool provesCopy(const StoredObject& stored, int64_t size, const std::string& sha256Hex,
                const std::optional<std::string>& composite);

// A part the service holds of an unfinished upload.
struct HeldPart {
  int number = 0;
  int64_t size = 0;
  std::string etag;
  std::optional<std::string> checksum;  // base64 SHA-256, when the service lists it
};

// An unfinished multipart upload.
struct OpenUpload {
  std::string key;
  std::string uploadId;
  std::optional<Date> initiated;  // nothing when the service's time cannot be read
};

struct PutOptions {
  // Ask for the object first; the proven copy is not sent again.
  bool reuseProven = false;
  // Where multipart uploads are kept as they go and found again; none: an
  // upload that does not finish is aborted.
  StartedUploads* started = nullptr;
  std::string quickKey;  // kept with the upload
  // Until when requests of a started multipart upload are sent again; none:
  // S3Multipart::sendingTime of the file's size from the call on.
  std::optional<std::chrono::steady_clock::time_point> deadline;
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
                              const std::string& sha256Hex, const PutOptions& options = {}) const;
  Result<bool, S3Error> exists(const std::string& key) const;
  Status<S3Error> remove(const std::string& key) const;
  // The stored checksum (base64), or nothing when the service reports none.
  Result<std::optional<std::string>, S3Error> headChecksum(const std::string& key) const;
  Result<std::optional<StoredObject>, S3Error> head(const std::string& key) const;

  // In s3_listing.cpp. A listing that cannot be read whole fails (badAnswer).
  Result<std::vector<HeldPart>, S3Error> listParts(const std::string& key,
                                                   const std::string& uploadId) const;
  // The open uploads whose keys start with `prefix`, by key.
  Result<std::vector<OpenUpload>, S3Error> listUploads(const std::string& prefix) const;
  Status<S3Error> abortUpload(const std::string& key, const std::string& uploadId) const;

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
  friend class S3PartsUpload;
  Result<http::Response, S3Error> send(const http::Request& request) const;
  Status<S3Error> putWhole(int fd, const std::string& key, const std::string& sha256Hex,
                           int64_t size, const PutOptions& options) const;
  // In s3_parts_upload.cpp.
  Status<S3Error> putInParts(int fd, const std::string& file, const std::string& key,
                             const std::string& fileSha, int64_t size,
                             const PutOptions& options) const;
  // A signed request of the bucket itself (path "/<bucket>" or "/").
  std::optional<http::Request> signedBucketRequest(std::string_view method, std::string_view query,
                                                   std::chrono::system_clock::time_point now) const;
  // The answer's status and the start of its body as an http error.
  static S3Error refusal(const http::Response& r);
  static Status<S3Error> ensure2xx(const http::Response& r);

  RemoteSpec spec_;
  RemoteCredentials creds_;
  const http::Client* session_;
};

}  // namespace qf
