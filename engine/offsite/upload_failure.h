// UploadFailure: why the sends to one offsite destination (Google Photos or
// a remote) fell short in a pass, in words for people, and the record of it
// that the manifest keeps until a later pass to that destination goes
// through.
//
// The record is meta "upload_failure_" + destination id: a compact JSON
// object {"kind", "text", "at"}, or the empty text once a pass sent without
// an error. The runs print the text, the card verdicts name it, the status
// document and the attention items read it back, and a stored failure of
// the kind signIn makes Google Photos read as not authorized until a new
// sign-in or a pass that goes through.
//
// Thread safety: the describing functions are pure; remember and last follow
// the manifest's rule (one thread at a time per Manifest).
#pragma once

#include <optional>
#include <string>

#include "engine/core/manifest.h"
#include "engine/offsite/cloud_error.h"
#include "engine/offsite/s3_client.h"

namespace qf {

struct UploadFailure {
  enum class Kind {
    signIn,       // Google Photos needs a new sign-in (refused, or no usable token file)
    rateLimited,  // the service asked to slow down (HTTP 429)
    service,      // the service answered with an error status
    refused,      // the service refused the access key (HTTP 401/403 from a remote)
    unreachable,  // no answer at all: the network, a closed connection, a stall
    proof,        // the stored copy could not be proven (checksum)
    local,        // on this computer: a file, the manifest, an address
  };
  Kind kind = Kind::service;
  std::string text;  // e.g. "HTTP 503 from the service, will retry"
  bool operator==(const UploadFailure&) const = default;
};

namespace UploadFailures {

// The failure of a Google Photos request:
//   signInRefused(code)   signIn       "needs signing in again (Google refused the sign-in: <code>)"
//   notAuthorized(why)    signIn       "needs signing in again (<why>)"
//   http, status 429      rateLimited  "rate limited, will retry"
//   http, another status  service      "HTTP <status> from the service, will retry"
//   http without status   service      "<text>, will retry"
//   transport             unreachable  "no answer from the service (<reason>), will retry"
//   badAddress, others    local        the error's own text
UploadFailure ofCloud(const CloudError& error);

// The failure of a remote's upload:
//   http 429              rateLimited  "rate limited, will retry"
//   http 401 or 403       refused      "HTTP <status> from the service — the access key was refused"
//   http, another status  service      "HTTP <status> from the service, will retry"
//   transport             unreachable  "unreachable (<reason>), will retry"
//   checksumMismatch      proof        "the stored copy did not match its checksum, will retry"
//   missingChecksum       proof        "the service reported no checksum to prove the copy, will retry"
//   badAnswer             service      the error's own text, ", will retry"
//   badURL                local        "could not build the request URL"
//   file                  local        the error's own text
UploadFailure ofS3(const S3Error& error);

// The meta key of a destination's last failure.
std::string metaKey(const std::string& destId);

// Stores `failure` as the destination's last one, or clears it when there
// is none. A write that fails is ignored (the next pass writes again).
void remember(Manifest& manifest, const std::string& destId,
              const std::optional<UploadFailure>& failure);

// The destination's last failure; nothing when none is stored or the record
// cannot be read.
std::optional<UploadFailure> last(const Manifest& manifest, const std::string& destId);

}  // namespace UploadFailures
}  // namespace qf
