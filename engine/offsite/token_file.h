// The Google token file "gphotos_token.json" in the state directory, and the
// token holder that hands out a valid access token.
//
// The file is one compact JSON object with sorted keys: every member of the
// token endpoint's answer to the code exchange, plus "client_id",
// "client_secret" and "obtained_at" (seconds since 1970, with fraction, when
// the current access token was received). It holds the refresh token and the
// client secret, so it is written only through writeSecret: never readable by
// others, never half-written, and never printed.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "engine/core/json_text.h"
#include "engine/core/result.h"
#include "engine/offsite/cloud_error.h"
#include "engine/offsite/cloud_http.h"

namespace qf::GoogleToken {

inline constexpr const char* fileName = "gphotos_token.json";

// The token file's path in a state directory.
std::string path(const std::string& stateDir);

// Writes `bytes` to `path`: removes a stale "<path>.tmp", creates
// "<path>.tmp" exclusively with mode 0600, writes and flushes every byte,
// and renames it over `path`. On failure the temporary file is removed, the
// old file stays, and the error names the file and the system's reason.
Status<> writeSecret(std::string_view bytes, const std::string& path);

// The token file's object when it can be read, is a JSON object and has a
// member "refresh_token" (of any type); nothing otherwise.
std::optional<json::Value> load(const std::string& stateDir);

// Hands out access tokens from one token file's object, refreshing it at the
// token endpoint when it is stale.
//
// Thread safety: every operation may be called from any thread; access to
// the object is serialised, but the refresh request runs outside the lock, so
// two callers that find the token stale may both refresh (the one stored last
// remains; both tokens are valid).
class TokenManager {
 public:
  TokenManager(json::Value token, std::string tokenPath, std::string tokenURL,
               CloudHttp::Send send);

  // The stored access token while it is fresh: age (now - "obtained_at",
  // missing counts as 0) below "expires_in" - 120 s, or below 3,480 s without
  // a numeric "expires_in". Otherwise a refresh: POST of client_id,
  // client_secret, refresh_token and grant_type=refresh_token; a 200 answer
  // with a text "access_token" replaces "access_token", "expires_in" (3600
  // when the answer has no number) and "obtained_at" and is written through
  // to the file (a write failure is ignored). Fails with the transport's
  // error, http("token refresh failed") or an unusable endpoint; the stored
  // token is unchanged after a failure.
  Result<std::string, CloudError> accessToken();

  // A copy of the current object.
  json::Value token() const;

 private:
  mutable std::mutex mu_;
  json::Value token_;
  const std::string tokenPath_;
  const std::string tokenURL_;
  const CloudHttp::Send send_;
};

}  // namespace qf::GoogleToken
