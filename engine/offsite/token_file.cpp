#include "engine/offsite/token_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "engine/core/file_io.h"
#include "engine/core/local_time.h"

namespace qf::GoogleToken {
namespace {

double numberOr(const json::Value& obj, const char* key, double fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : fallback;
}

std::string textOr(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string path(const std::string& stateDir) { return fileio::join(stateDir, fileName); }

Status<> writeSecret(std::string_view bytes, const std::string& path) {
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return lastIoError("create " + tmp);
  if (!fileio::writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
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
  fileio::syncDirectory(fileio::parentPath(path));
  return Done{};
}

std::optional<json::Value> load(const std::string& stateDir) {
  auto text = fileio::readFile(path(stateDir));
  if (!text) return std::nullopt;
  json::Value v = json::parse(*text);
  if (!v.is_object() || !v.contains("refresh_token")) return std::nullopt;
  return v;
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
  std::string form;
  {
    std::lock_guard lock(mu_);
    const double age = secondsSince1970(now()) - numberOr(token_, "obtained_at", 0);
    auto expires = token_.find("expires_in");
    const bool fresh = expires != token_.end() && expires->is_number()
                           ? age < expires->get<double>() - 120
                           : age < 3480;
    auto access = token_.find("access_token");
    if (fresh && access != token_.end() && access->is_string()) return access->get<std::string>();
    form = CloudHttp::formBody({{"client_id", textOr(token_, "client_id")},
                                {"client_secret", textOr(token_, "client_secret")},
                                {"refresh_token", textOr(token_, "refresh_token")},
                                {"grant_type", "refresh_token"}});
  }
  if (!CloudHttp::originOf(tokenURL_)) return CloudError::badAddress(tokenURL_);
  CloudHttp::Request req;
  req.method = "POST";
  req.url = tokenURL_;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = std::move(form);
  auto answer = send_(req);
  if (!answer.ok()) return CloudError::transport(answer.error());
  json::Value body = answer.value().status == 200 ? json::parse(answer.value().body) : json::Value();
  if (!body.is_object() || !body.contains("access_token") || !body["access_token"].is_string()) {
    return CloudError::http("token refresh failed");
  }
  const std::string fresh = body["access_token"].get<std::string>();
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
