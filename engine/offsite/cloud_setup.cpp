/*
 * Connects the engine to a Google account through the OAuth loopback flow, and disconnects it. The
 * sign-in opens its listener first, because the redirect address that listener gives goes into
 * both the browser address and the token request, and it writes the token file as its last step.
 * Disconnecting reads that same file, asks the service to revoke the token in it and removes the
 * file whatever the answer was. Both send their requests through the function the caller passes
 * in.
 */
#include "engine/offsite/cloud_setup.h"

#include <unistd.h>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/uuid.h"
#include "engine/offsite/loopback_server.h"
#include "engine/offsite/token_file.h"

namespace qf::CloudSetup {
namespace {

constexpr const char* scopePrefix = "https://www.googleapis.com/auth/";

// The endpoint with its query (and fragment) replaced by `query`.
std::string withQuery(const std::string& endpoint, const std::string& query) {
  return endpoint.substr(0, endpoint.find_first_of("?#")) + "?" + query;
}

}  // namespace

std::string scopes() {
  std::string out;
  for (const char* name : {"photoslibrary.appendonly", "photoslibrary.readonly.appcreateddata",
                           "photoslibrary.edit.appcreateddata"}) {
    if (!out.empty()) out += " ";
    out += std::string(scopePrefix) + name;
  }
  return out;
}

Status<CloudError> run(const SignIn& s, const CloudHttp::Send& send, std::ostream& out) {
  // A fresh value for each sign-in: it goes out in the browser address, and the wait below takes
  // it to match the redirect to this attempt.
  const std::string state = newUuid();
  auto opened = LoopbackServer::open();
  if (!opened.ok()) return opened.error();
  LoopbackServer server = std::move(opened).value();
  const std::string redirect = server.redirectURI();
  // Both endpoints are checked before anything is printed or the browser opens, so a bad token
  // address does not surface only after the user has consented.
  if (!CloudHttp::originOf(s.authURL)) return CloudError::badAddress(s.authURL);
  if (!CloudHttp::originOf(s.tokenURL)) return CloudError::badAddress(s.tokenURL);
  // Google hands out a refresh token for "offline" access, and "consent" makes it do so again for
  // an account that agreed before. Without one the exchange below counts as failed.
  const std::string authAddress =
      withQuery(s.authURL, CloudHttp::formBody({{"client_id", s.clientId},
                                                {"redirect_uri", redirect},
                                                {"response_type", "code"},
                                                {"scope", scopes()},
                                                {"state", state},
                                                {"access_type", "offline"},
                                                {"prompt", "consent"}}));
  out << "auth-url: " << authAddress << "\n";
  out << "redirect: " << redirect << "\n" << std::flush;
  if (s.openBrowser) s.openBrowser(authAddress);
  out << "waiting for authorization in the browser ...\n" << std::flush;

  const LoopbackServer::Outcome outcome = server.waitForCode(state, s.timeout);
  if (auto* e = std::get_if<LoopbackServer::Error>(&outcome)) {
    return CloudError::http("authorization failed: " + e->error);
  }
  if (std::holds_alternative<LoopbackServer::Denied>(outcome)) {
    return CloudError{CloudError::Kind::accessDenied, ""};
  }
  if (std::holds_alternative<LoopbackServer::TimedOut>(outcome)) {
    return CloudError::http("authorization timed out");
  }
  // The three returns above leave Code as the remaining outcome, so this get cannot throw. The
  // reference points into `outcome`, which lives to the end of the function.
  const std::string& code = std::get<LoopbackServer::Code>(outcome).code;

  CloudHttp::Request req;
  req.method = "POST";
  req.url = s.tokenURL;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // OAuth wants the same redirect_uri here as in the authorization request, hence the shared
  // `redirect`.
  req.body = CloudHttp::formBody({{"code", code},
                                  {"client_id", s.clientId},
                                  {"client_secret", s.clientSecret},
                                  {"redirect_uri", redirect},
                                  {"grant_type", "authorization_code"}});
  auto answer = send(req);
  if (!answer.ok()) return CloudError::transport(answer.error());
  // Any status but 200 becomes a null value, so the check below handles it together with an answer
  // that lacks the refresh token.
  json::Value token =
      answer.value().status == 200 ? json::parse(answer.value().body) : json::Value();
  if (!token.is_object() || !token.contains("refresh_token")) {
    return CloudError::http("token exchange failed");
  }
  token["client_id"] = s.clientId;
  token["client_secret"] = s.clientSecret;
  token["obtained_at"] = secondsSince1970(now());
  fileio::makeDirs(s.stateDir);
  auto written = GoogleToken::writeSecret(json::compact(token), GoogleToken::path(s.stateDir));
  if (!written.ok()) return CloudError::transport(written.error().describe());
  return Done{};
}

bool disconnect(const std::string& stateDir, const std::string& revokeURL,
                const CloudHttp::Send& send) {
  const std::string file = GoogleToken::path(stateDir);
  bool revoked = false;
  auto text = fileio::readFile(file);
  json::Value token = text ? json::parse(*text) : json::Value();
  if (token.is_object()) {
    // The refresh token is preferred, since revoking it at Google also ends the access tokens made
    // from it.
    const char* which = token.contains("refresh_token") ? "refresh_token" : "access_token";
    auto it = token.find(which);
    if (it != token.end() && it->is_string() && CloudHttp::originOf(revokeURL)) {
      CloudHttp::Request req;
      req.method = "POST";
      req.url = revokeURL;
      req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
      req.body = "token=" + CloudHttp::formEncode(it->get<std::string>());
      // Shorter than the 60 seconds a request gets by default.
      req.idleTimeout = std::chrono::seconds(20);
      auto answer = send(req);
      // Google answers 400 for a token that is already expired or revoked, so that counts as
      // revoked too.
      revoked = answer.ok() && (answer.value().status == 200 || answer.value().status == 400);
    }
  }
  ::unlink(file.c_str());
  return revoked;
}

}  // namespace qf::CloudSetup
