// The Google token file "gphotos_token.json" in the state directory (read
// by engine/core/google_token_file.h): how it is written, and the token
// holder that hands out a valid access token.
//
// The file is one compact JSON object with sorted keys: every member of the
// token endpoint's answer to the code exchange, plus "client_id",
// "client_secret" and "obtained_at" (seconds since 1970, with fraction, when
// the current access token was received). It holds the refresh token and the
// client secret, so it is written only through writeSecret: never readable by
// others, never half-written, and never printed.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/google_token_file.h"
#include "engine/core/json_text.h"
#include "engine/core/result.h"
#include "engine/offsite/cloud_error.h"
#include "engine/offsite/cloud_http.h"

namespace qf::GoogleToken {

// Writes `bytes` to `path`: removes a stale "<path>.tmp", creates
// "<path>.tmp" exclusively with mode 0600, writes and flushes every byte,
// and renames it over `path`. On failure the temporary file is removed, the
// old file stays, and the error names the file and the system's reason.
Status<> writeSecret(std::string_view bytes, const std::string& path);

// Hands out access tokens from one token file's object, refreshing it at the
// token endpoint when it is stale or when the service refused it.
//
// One holder serves one pass: it refreshes at most once at a time, and a
// refresh that failed is not tried again by it, so a pass whose sign-in was
// revoked costs the token endpoint one request, not one per file.
//
// Thread safety: every operation may be called from any thread. Access to
// the object is serialised; refreshes are serialised among themselves, and a
// caller that finds the token stale while a refresh is on the wire waits for
// it and takes its token.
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
  // error, signInRefused(code) when the endpoint answered 400 or 401 with
  // the error "invalid_grant", "invalid_client" or "unauthorized_client"
  // (the grant was revoked or has expired), http("token refresh failed")
  // otherwise, or an unusable endpoint; the stored token is unchanged after
  // a failure. After a failed refresh, a call that needs one fails with the
  // same error without a request; after a refused one, every call does.
  Result<std::string, CloudError> accessToken();

  // The token to send again after the service answered 401 to `rejected`:
  // the current one when a refresh since replaced `rejected`; else, once in
  // the holder's life, a refresh made now whatever the stored token's age;
  // else http("the service refused the access token", 401). Fails as
  // accessToken's refresh does.
  Result<std::string, CloudError> renewAfterRejection(const std::string& rejected);

  // A refresh made now whatever the stored token's age, unless one already
  // failed (its error then). For a pass that must learn first whether a
  // sign-in refused before is usable again.
  Result<std::string, CloudError> refreshNow();

  // A copy of the current object.
  json::Value token() const;

 private:
  // One refresh request; the caller holds refreshMu_.
  Result<std::string, CloudError> refresh();

  mutable std::mutex mu_;
  std::mutex refreshMu_;
  json::Value token_;
  std::optional<CloudError> failure_;  // of the last refresh, which is not tried again
  bool renewed_ = false;               // the one refresh after a rejection was made
  const std::string tokenPath_;
  const std::string tokenURL_;
  const CloudHttp::Send send_;
};

}  // namespace qf::GoogleToken
