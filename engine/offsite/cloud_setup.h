// CloudSetup: connecting the engine to one Google account (OAuth 2.0
// authorization code for installed applications, loopback redirect) and
// disconnecting it.
//
// Thread safety: each operation runs on the caller's thread; run blocks it
// while it waits for the browser.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "engine/core/result.h"
#include "engine/offsite/cloud_error.h"
#include "engine/offsite/cloud_http.h"

namespace qf::CloudSetup {

// The three Google Photos Library API scopes the sign-in asks for, as full
// scope URLs joined by single blanks.
std::string scopes();

struct SignIn {
  std::string stateDir;
  std::string clientId;
  std::string clientSecret;
  std::string authURL;   // authorization endpoint
  std::string tokenURL;  // token endpoint
  std::function<void(const std::string&)> openBrowser;  // empty: print the address only
  std::chrono::duration<double> timeout{300};
};

// The sign-in: opens the loopback listener, prints "auth-url: <address>",
// "redirect: <redirect URI>" and "waiting for authorization in the browser
// ..." to `out` (flushed after the second and third line), opens the browser
// when asked, waits for the redirect with the state it sent, exchanges the
// code at the token endpoint and writes the answer (with "client_id",
// "client_secret" and "obtained_at" added) to the token file. Fails with:
// http("socket"), http("bind/listen"), an unusable endpoint, http("authorization
// failed: <error>"), accessDenied, http("authorization timed out"), the
// transport's error, http("token exchange failed") (no 200, no JSON object,
// no "refresh_token"), or the file's write error. Nothing is written on
// failure.
Status<CloudError> run(const SignIn& signIn, const CloudHttp::Send& send, std::ostream& out);

// Revokes the stored refresh token (else the access token) at `revokeURL`
// and deletes the token file in every case. True when Google answered 200 or
// 400; false without a file or token, on a transport failure, another status
// or an unusable address. Never fails.
bool disconnect(const std::string& stateDir, const std::string& revokeURL,
                const CloudHttp::Send& send);

}  // namespace qf::CloudSetup
