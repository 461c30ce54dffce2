// FakePhotosApi: an in-process stand-in for Google's token endpoint and
// Photos Library API, answering the CloudHttp::Send of a CloudClient. For
// unit tests; the end-to-end tests use the fake service in tests/fakes/gphotos.
//
// Uploads whose bytes are in `library` are merged into the user's own item,
// which batchGet does not return and batchAddMediaItems refuses. `fail`
// switches an operation to a status ("upload", "batchCreate", "batchGet",
// "albums", "batchAdd", "token"), answered with `failBody[op]` or "{}".
// Requests of the API that carry a bearer token in `rejected` are answered
// 401. The token endpoint hands out "fresh" after `tokenDelay`. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/offsite/cloud_http.h"
#include "engine/platform/url.h"

namespace qf::testing {

// Requests enter through the function send() returns and go to answer(), which logs them, applies
// `fail` and `rejected`, and then works on the maps below as the service's data. Code that touches
// those maps directly while requests are running has to hold `mu`.
class FakePhotosApi {
 public:
  static constexpr const char* base = "https://photos.test/v1";
  static constexpr const char* tokenURL = "https://oauth.test/token";

  std::mutex mu;
  std::vector<CloudHttp::Request> log;
  // Operation to status. With status 0 the caller gets an error string instead of a response, like
  // a connection that was refused. An entry stays in force until it is removed.
  std::map<std::string, long> fail;
  std::map<std::string, std::string> failBody;
  std::set<std::string> rejected;  // bearer tokens the API answers 401
  // This and uploadDelay are read without `mu`, so set them before the first request.
  std::chrono::milliseconds tokenDelay{0};
  std::set<std::string> library;                 // contents already in the user's library
  std::map<std::string, std::string> uploads;    // upload token -> bytes
  std::map<std::string, bool> items;             // media id -> ours
  std::map<std::string, std::string> itemBytes;  // media id -> bytes
  std::map<std::string, std::vector<std::string>> albums;
  std::map<std::string, std::string> albumTitles;
  std::string resumableHost = "photos.test";
  int inFlight = 0, maxInFlight = 0;
  std::chrono::milliseconds uploadDelay{0};
  // One count serves all id prefixes, so a first upload gives up-1 and the item made from it mi-2.
  // next() doesn't lock; its callers hold `mu`.
  int counter = 0;

  // Includes requests that were failed or rejected, because logging comes first. Takes `mu`, so
  // calling it with the lock held would deadlock.
  std::vector<CloudHttp::Request> requests(const std::string& fragment) {
    std::lock_guard lock(mu);
    std::vector<CloudHttp::Request> out;
    for (const auto& r : log) {
      if (r.url.find(fragment) != std::string::npos) out.push_back(r);
    }
    return out;
  }

  // The function keeps a bare pointer to this object, which must outlive the client using it.
  CloudHttp::Send send() {
    return [this](const CloudHttp::Request& r) { return answer(r); };
  }

 private:
  static CloudHttp::Response ok(std::string body, CloudHttp::Headers headers = {}) {
    return {200, std::move(headers), std::move(body)};
  }
  std::string next(const char* prefix) { return prefix + std::to_string(++counter); }

  Result<CloudHttp::Response, std::string> answer(const CloudHttp::Request& r) {
    std::string op = opOf(r);
    {
      // The lock ends with this block, before the delays; holding it through them would run
      // uploads one at a time and maxInFlight could not pass 1.
      std::lock_guard lock(mu);
      log.push_back(r);
      if (auto it = fail.find(op); it != fail.end()) {
        if (it->second == 0) return std::string("connection refused");
        auto body = failBody.find(op);
        return CloudHttp::Response{it->second, {}, body == failBody.end() ? "{}" : body->second};
      }
      for (const auto& [name, value] : r.headers) {
        // Skips the seven characters of "Bearer ", so the value must be at least that long or
        // substr throws. Token requests are exempt, so a rejected client can still fetch a new
        // token.
        if (op != "token" && name == "Authorization" && rejected.count(value.substr(7))) {
          return CloudHttp::Response{401, {}, R"({"error":{"code":401}})"};
        }
      }
    }
    if (op == "token") std::this_thread::sleep_for(tokenDelay);
    if (op == "upload") {
      std::string bytes = r.bodyFile ? fileio::readFile(*r.bodyFile).value_or("") : r.body;
      {
        std::lock_guard lock(mu);
        maxInFlight = std::max(maxInFlight, ++inFlight);
      }
      std::this_thread::sleep_for(uploadDelay);
      std::lock_guard lock(mu);
      --inFlight;
      // First step of a resumable upload: there is no content yet, so the answer is an address and
      // no token. The bytes then go to /resumable/1, which opOf also calls an upload, and that
      // request falls through to get the token.
      if (r.url.find("/uploads") != std::string::npos &&
          r.body.empty() && !r.bodyFile && hasHeader(r, "X-Goog-Upload-Command", "start")) {
        return ok("", {{"X-Goog-Upload-URL", "https://" + resumableHost + "/resumable/1"}});
      }
      std::string token = next("up-");
      uploads[token] = bytes;
      return ok(token);
    }
    std::lock_guard lock(mu);
    // Answered before the body is parsed, as an OAuth token request is form-encoded and not JSON.
    if (op == "token") return ok(R"({"access_token":"fresh","expires_in":3599})");
    json::Value body = json::parse(r.body);
    if (op == "batchCreate") {
      if (body.contains("albumId") && !albums.count(body["albumId"])) {
        return CloudHttp::Response{400, {}, "{}"};
      }
      json::Value results = json::Value::array();
      for (const auto& e : body["newMediaItems"]) {
        std::string token = e["simpleMediaItem"]["uploadToken"];
        auto up = uploads.find(token);
        // An unknown token fails its own entry while the others go on, unlike an unknown album,
        // which refuses the whole request before anything is created.
        if (up == uploads.end()) {
          results.push_back({{"status", {{"code", 3}}}});
          continue;
        }
        std::string id = next("mi-");
        // A merged item is still reported as a success with an id; that it isn't ours shows when
        // batchGet leaves it out.
        items[id] = !library.count(up->second);
        itemBytes[id] = up->second;
        if (body.contains("albumId")) albums[body["albumId"]].push_back(id);
        results.push_back({{"status", {{"message", "Success"}}}, {"mediaItem", {{"id", id}}}});
      }
      return ok(json::Value({{"newMediaItemResults", results}}).dump());
    }
    if (op == "batchGet") {
      json::Value results = json::Value::array();
      std::string query = r.url.substr(r.url.find('?') + 1);
      // For mediaItemIds=mi-2&mediaItemIds=mi-4 the first `amp` is 17, giving mi-2 from position
      // 13, and the next round starts at 18.
      for (size_t pos = 0; pos < query.size();) {
        size_t amp = query.find('&', pos);
        if (amp == std::string::npos) amp = query.size();
        std::string id = decoded(query.substr(pos + 13, amp - pos - 13));  // "mediaItemIds="
        if (items.count(id) && items[id]) results.push_back({{"mediaItem", {{"id", id}}}});
        pos = amp + 1;
      }
      return ok(json::Value({{"mediaItemResults", results}}).dump());
    }
    if (op == "albums") {
      std::string id = next("alb-");
      albums[id];
      albumTitles[id] = body["album"]["title"];
      return ok(json::Value({{"id", id}}).dump());
    }
    if (op == "batchAdd") {
      std::string album = r.url.substr(r.url.find("/albums/") + 8);
      album = album.substr(0, album.find(':'));
      for (const auto& id : body["mediaItemIds"]) {
        // The ids are checked before the first is added, so a refused request leaves the album as
        // it was.
        if (!items.count(id) || !items[id]) return CloudHttp::Response{400, {}, "{}"};
      }
      for (const auto& id : body["mediaItemIds"]) albums[album].push_back(id);
      return ok("{}");
    }
    return CloudHttp::Response{404, {}, ""};
  }

  static std::string decoded(const std::string& s) {
    return url::percentDecode(s, false).value_or(s);
  }

  static bool hasHeader(const CloudHttp::Request& r, const std::string& k, const std::string& v) {
    for (const auto& h : r.headers) {
      if (h.first == k && h.second == v) return true;
    }
    return false;
  }

  // The order of the tests matters: a batchAdd address contains /albums too, so that plain
  // fragment has to be tried after :batchAddMediaItems.
  static std::string opOf(const CloudHttp::Request& r) {
    const std::string& u = r.url;
    if (u.find("/token") != std::string::npos) return "token";
    if (u.find("/uploads") != std::string::npos || u.find("/resumable/") != std::string::npos)
      return "upload";
    if (u.find(":batchCreate") != std::string::npos) return "batchCreate";
    if (u.find(":batchGet") != std::string::npos) return "batchGet";
    if (u.find(":batchAddMediaItems") != std::string::npos) return "batchAdd";
    if (u.find("/albums") != std::string::npos) return "albums";
    return "other";
  }
};

}  // namespace qf::testing
