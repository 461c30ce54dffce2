// SigV4: AWS Signature Version 4 for the engine's requests to S3-compatible
// storage ("AWS4-HMAC-SHA256", signed headers in "Authorization", no query
// signing, no chunked payload signing).
//
// The signer does not hash bodies: the caller gives the payload's SHA-256
// (for uploads, the file's digest from the manifest; for bodiless requests
// emptyPayloadSha256). The headers it returns and the caller's own headers
// must go on the request as they are; "host" is signed but not returned, and
// the HTTP client sends the same value.
//
// Pure functions and plain values; any number of requests may be signed on
// any number of threads at once. Signing never fails.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/remote_secrets.h"

namespace qf::SigV4 {

inline constexpr const char* emptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Signer {
  RemoteCredentials creds;
  std::string region;
  std::string service = "s3";

  // The headers to add to the request: "Authorization", "x-amz-date",
  // "x-amz-content-sha256" and, when the session token is set and not empty,
  // "x-amz-security-token". Signed: the caller's headers (names lower-cased,
  // values trimmed of spaces and tabs), those headers and "host" (the URL's
  // host, with ":" and the port when the URL names one). A URL that does not
  // parse is signed with an empty host and the path "/".
  std::map<std::string, std::string> sign(std::string_view method, std::string_view url,
                                          const Headers& headers,
                                          std::string_view payloadSha256Hex,
                                          std::chrono::system_clock::time_point now) const;
};

// Percent-encodes every byte except A-Z, a-z, 0-9, "-", ".", "_", "~" (and
// "/" unless encodeSlash), as "%" and two upper-case hex digits.
std::string uriEncode(std::string_view text, bool encodeSlash);

// "yyyyMMddTHHmmssZ" in UTC.
std::string amzDate(std::chrono::system_clock::time_point t);

// Lower-case hexadecimal of bytes, two digits per byte.
std::string hex(std::string_view bytes);

// The canonical query of a raw query text (without "?"); exposed for tests.
std::string canonicalQuery(std::string_view query);

}  // namespace qf::SigV4
