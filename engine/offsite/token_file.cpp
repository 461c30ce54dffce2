/*
 * Answers requests for an access token from the stored object while it is fresh, and otherwise
 * asks the token endpoint, updates the object and writes it to disk through writeSecret.
 * refreshMu_ admits one refresh at a time and mu_ guards the members; where both are needed,
 * refreshMu_ is taken first. mu_ is free while the request is on the wire, so callers that need
 * only the stored token do not wait for the network. A failed refresh is kept in failure_, which
 * later calls return instead of asking again.
 */
#include "engine/offsite/token_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/core/file_io.h"
#include "engine/core/local_time.h"

namespace qf::GoogleToken {
namespace {

// A member that is missing or of another type gives the fallback.
double numberOr(const json::Value& obj, const char* key, double fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : fallback;
}

std::string textOr(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Status<> writeSecret(std::string_view bytes, const std::string& path) {
  // The temporary file lies beside the target, so the rename stays within one file system and
  // replaces the old file in one step.
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  // The mode counts only when open creates the file, which O_EXCL ensures; an existing file with
  // wider permissions is never reused.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return lastIoError("create " + tmp);
  // Flushed before the rename, so that a power cut cannot leave the final name on a file whose
  // bytes never reached the disk.
  if (!fileio::writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
    // The error is taken first because close and unlink may overwrite errno.
    IoError e = lastIoError("write " + tmp);
    ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  }
  if (::close(fd) != 0) {
    IoError e = lastIoError("close " + tmp);
    ::unlink(tmp.c_str());
    return e;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    IoError e = lastIoError("rename " + tmp + " to " + path);
    ::unlink(tmp.c_str());
    return e;
  }
  // The rename is a change to the directory, which needs its own flush to last; the outcome does
  // not alter the result.
  fileio::syncDirectory(fileio::parentPath(path));
  return Done{};
}

TokenManager::TokenManager(json::Value token, std::string tokenPath, std::string tokenURL,
                           CloudHttp::Send send)
    : token_(std::move(token)),
      tokenPath_(std::move(tokenPath)),
      tokenURL_(std::move(tokenURL)),
      send_(std::move(send)) {}

json::Value TokenManager::token() const {
  std::lock_guard lock(mu_);
  return token_;
}

Result<std::string, CloudError> TokenManager::accessToken() {
  // Nothing means that a refresh is needed; a value is the final answer, be it a token or an
  // error.
  auto stored = [this]() -> std::optional<Result<std::string, CloudError>> {
    std::lock_guard lock(mu_);
    // A refused sign-in outranks even a fresh token. Other failures are looked at only after the
    // freshness test, so a token with time left is still handed out.
    if (failure_ && failure_->kind == CloudError::Kind::signInRefused) return *failure_;
    const double age = secondsSince1970(now()) - numberOr(token_, "obtained_at", 0);
    auto expires = token_.find("expires_in");
    // With "expires_in" 3599 the limit is 3479: an age of 3478 s is fresh, 3480 s is not.
    const bool fresh = expires != token_.end() && expires->is_number()
                           ? age < expires->get<double>() - 120
                           : age < 3480;
    auto access = token_.find("access_token");
    if (fresh && access != token_.end() && access->is_string()) return access->get<std::string>();
    if (failure_) return *failure_;
    return std::nullopt;
  };
  if (auto answer = stored()) return std::move(*answer);
  std::lock_guard refreshing(refreshMu_);
  // A refresh may have ended while this caller waited for its turn.
  if (auto answer = stored()) return std::move(*answer);
  return refresh();
}

Result<std::string, CloudError> TokenManager::renewAfterRejection(const std::string& rejected) {
  std::lock_guard refreshing(refreshMu_);
  {
    std::lock_guard lock(mu_);
    if (failure_) return *failure_;
    // Compared while refreshMu_ is held, so no other refresh can replace the token between this
    // test and the request below.
    if (textOr(token_, "access_token") != rejected) return textOr(token_, "access_token");
    if (renewed_) return CloudError::http("the service refused the access token", 401);
    // Set before the request, so a refresh that fails uses up the one renewal too.
    renewed_ = true;
  }
  return refresh();
}

Result<std::string, CloudError> TokenManager::refreshNow() {
  std::lock_guard refreshing(refreshMu_);
  {
    std::lock_guard lock(mu_);
    if (failure_) return *failure_;
  }
  return refresh();
}

Result<std::string, CloudError> TokenManager::refresh() {
  std::string form;
  {
    std::lock_guard lock(mu_);
    form = CloudHttp::formBody({{"client_id", textOr(token_, "client_id")},
                                {"client_secret", textOr(token_, "client_secret")},
                                {"refresh_token", textOr(token_, "refresh_token")},
                                {"grant_type", "refresh_token"}});
  }
  // Each error below leaves through here, which is what makes later calls fail without a request.
  auto failed = [this](CloudError e) -> Result<std::string, CloudError> {
    std::lock_guard lock(mu_);
    failure_ = e;
    return e;
  };
  if (!CloudHttp::originOf(tokenURL_)) return failed(CloudError::badAddress(tokenURL_));
  CloudHttp::Request req;
  req.method = "POST";
  req.url = tokenURL_;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = std::move(form);
  auto answer = send_(req);
  if (!answer.ok()) return failed(CloudError::transport(answer.error()));
  const long status = answer.value().status;
  json::Value body = json::parse(answer.value().body);
  if (status == 400 || status == 401) {
    const std::string code = body.is_object() ? textOr(body, "error") : "";
    // Only these codes mean a lost sign-in; a 400 or 401 with another body falls through to the
    // general error below.
    if (code == "invalid_grant" || code == "invalid_client" || code == "unauthorized_client") {
      return failed(CloudError::signInRefused(code));
    }
  }
  if (status != 200 || !body.is_object() || !body.contains("access_token") ||
      !body["access_token"].is_string()) {
    return failed(CloudError::http("token refresh failed", status));
  }
  const std::string fresh = body["access_token"].get<std::string>();
  // Held until the file is written, so readers see the three members change together. The other
  // members, the refresh token among them, stay as they were.
  std::lock_guard lock(mu_);
  token_["access_token"] = fresh;
  token_["expires_in"] = body.contains("expires_in") && body["expires_in"].is_number()
                             ? body["expires_in"]
                             : json::Value(3600);
  token_["obtained_at"] = secondsSince1970(now());
  (void)writeSecret(json::compact(token_), tokenPath_);
  return fresh;
}

}  // namespace qf::GoogleToken
