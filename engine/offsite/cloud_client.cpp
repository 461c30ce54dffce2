/*
 * Turns the five library operations into HTTP requests and their answers into values or a
 * `CloudError`. Requests are built by `request`, which refuses an address off the API's origin,
 * and sent by `authorized`, which adds the bearer token and handles a 401. JSON posts take that
 * path through `sendJSON`. Neither sender judges other statuses: each operation does so itself,
 * because what counts as a failure differs between them.
 */
#include "engine/offsite/cloud_client.h"

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"

namespace qf {
namespace {

constexpr const char* permissionMissing =
    "album permission missing — run `quietframe-native cloud setup` once to re-authorize";

// A status other than 200 and a body that is not an object both give a null value, so callers need
// a single `is_object` test for either.
json::Value parseObject(const CloudHttp::Response& r) {
  if (r.status != 200) return json::Value();
  json::Value v = json::parse(r.body);
  return v.is_object() ? v : json::Value();
}

// A missing key and a value of another type both read as nothing, so an id that is not a string is
// treated like no id.
std::optional<std::string> textAt(const json::Value& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Result<std::unique_ptr<CloudClient>, CloudError> CloudClient::create(const std::string& stateDir,
                                                                     std::string apiBase,
                                                                     std::string tokenURL,
                                                                     CloudHttp::Send send) {
  return fromToken(GoogleToken::read(stateDir), stateDir, std::move(apiBase), std::move(tokenURL),
                   std::move(send));
}

Result<std::unique_ptr<CloudClient>, CloudError> CloudClient::fromToken(
    const Result<json::Value, GoogleToken::Unusable>& token, const std::string& stateDir,
    std::string apiBase, std::string tokenURL, CloudHttp::Send send) {
  // The reason the token file cannot be used becomes the error's text, which `describe` prints
  // after "notAuthorized: ".
  if (!token.ok()) return CloudError{CloudError::Kind::notAuthorized, token.error().reason};
  // The origin is taken before `apiBase` is moved into the client. It is fixed here for the
  // client's lifetime, and `request` compares each address with it.
  auto origin = CloudHttp::originOf(apiBase);
  if (!origin) return CloudError::badAddress(apiBase);
  // The constructor puts this raw pointer into `tokens_`, which owns it from then on. `send` is
  // not moved here because the client still needs it below.
  auto* tokens = new GoogleToken::TokenManager(token.value(), GoogleToken::path(stateDir),
                                               std::move(tokenURL), send);
  return std::unique_ptr<CloudClient>(
      new CloudClient(std::move(apiBase), std::move(*origin), tokens, std::move(send)));
}

CloudClient::CloudClient(std::string apiBase, CloudHttp::Origin origin,
                         GoogleToken::TokenManager* tokens, CloudHttp::Send send)
    : apiBase_(std::move(apiBase)), origin_(std::move(origin)), tokens_(tokens), send_(std::move(send)) {}

Status<CloudError> CloudClient::renewSignIn() {
  auto token = tokens_->refreshNow();
  if (!token.ok()) return token.error();
  return Done{};
}

Result<CloudHttp::Request, CloudError> CloudClient::request(const std::string& method,
                                                            const std::string& url,
                                                            CloudHttp::Headers headers) const {
  auto origin = CloudHttp::originOf(url);
  if (!origin || *origin != origin_) return CloudError::badAddress(url);
  CloudHttp::Request req;
  req.method = method;
  req.url = url;
  req.headers = std::move(headers);
  return req;
}

// Takes the request by value because it edits the headers and may send the same request twice.
Result<CloudHttp::Response, CloudError> CloudClient::authorized(CloudHttp::Request req) {
  auto token = tokens_->accessToken();
  if (!token.ok()) return token.error();
  // The empty header is a slot at the front that each pass overwrites; inserting inside the loop
  // would leave two Authorization headers on the second try.
  req.headers.insert(req.headers.begin(), {"Authorization", ""});
  // `retried` is false on the first pass and true on the second, so at most two requests go out: a
  // second 401 is returned as the answer.
  for (bool retried = false;; retried = true) {
    req.headers.front().second = "Bearer " + token.value();
    // `req` is passed without a move, so its body is still there for the second try.
    auto answer = send_(req);
    if (!answer.ok()) return CloudError::transport(answer.error());
    if (answer.value().status != 401 || retried) return std::move(answer).value();
    // The service no longer takes the token (expired early, or the grant was
    // withdrawn): one new token, one more try. When no new token is to be
    // had but the sign-in stands, the refusal is the answer.
    token = tokens_->renewAfterRejection(token.value());
    if (!token.ok()) {
      if (token.error().kind == CloudError::Kind::signInRefused) return token.error();
      return std::move(answer).value();
    }
  }
}

Result<CloudHttp::Response, CloudError> CloudClient::sendJSON(const std::string& path,
                                                              std::string body) {
  // The path starts with a slash and `apiBase_` has none at its end, so they join as they are.
  auto req = request("POST", apiBase_ + path, {{"Content-Type", "application/json"}});
  if (!req.ok()) return req.error();
  req.value().body = std::move(body);
  return authorized(std::move(req).value());
}

Result<std::string, CloudError> CloudClient::uploadBytes(const std::string& file, int64_t size) {
  // The caller's `size` picks the route; the file is not measured here. 20971520 bytes still go
  // raw, and 20971521 start a resumable upload.
  if (size <= rawUploadLimit) {
    auto req = request("POST", apiBase_ + "/uploads",
                       {{"Content-Type", "application/octet-stream"},
                        {"X-Goog-Upload-Protocol", "raw"}});
    if (!req.ok()) return req.error();
    auto bytes = fileio::readFile(file);
    // A file that cannot be read is reported with the transport kind and status 0, since no HTTP
    // answer exists.
    if (!bytes) return CloudError::transport(lastIoError("read " + file).describe());
    req.value().body = std::move(*bytes);
    auto answer = authorized(std::move(req).value());
    if (!answer.ok()) return answer.error();
    if (answer.value().status != 200) return CloudError::http("upload failed", answer.value().status);
    return answer.value().body;
  }
  // The first of two requests sends no content, only the size to expect; the answer names the
  // address for the bytes in a header.
  auto start = request("POST", apiBase_ + "/uploads",
                       {{"Content-Length", "0"},
                        {"X-Goog-Upload-Content-Type", "application/octet-stream"},
                        {"X-Goog-Upload-Protocol", "resumable"},
                        {"X-Goog-Upload-Command", "start"},
                        {"X-Goog-Upload-Raw-Size", std::to_string(size)}});
  if (!start.ok()) return start.error();
  auto started = authorized(std::move(start).value());
  if (!started.ok()) return started.error();
  auto address = started.value().header("X-Goog-Upload-URL");
  // All three must hold before `address` is used. A 200 answer without a usable address fails here
  // too, and the error then carries status 200.
  if (started.value().status != 200 || !address || !CloudHttp::originOf(*address)) {
    return CloudError::http("resumable start failed", started.value().status);
  }
  // The bearer token goes only to the API's own origin.
  if (CloudHttp::originOf(*address) != origin_) {
    return CloudError::http("resumable upload address is not on the API's host: " + *address);
  }
  auto upload = request("POST", *address,
                        {{"X-Goog-Upload-Command", "upload, finalize"},
                         {"X-Goog-Upload-Offset", "0"}});
  if (!upload.ok()) return upload.error();
  // The request names the file instead of holding its bytes, so a file above the raw limit is not
  // loaded into memory here.
  upload.value().bodyFile = file;
  auto answer = authorized(std::move(upload).value());
  if (!answer.ok()) return answer.error();
  if (answer.value().status != 200) {
    return CloudError::http("resumable upload failed", answer.value().status);
  }
  return answer.value().body;
}

Result<std::vector<CloudClient::CreatedItem>, CloudError> CloudClient::createItems(
    const std::vector<UploadItem>& items, const std::optional<std::string>& albumId) {
  json::Value entries = json::Value::array();
  for (const auto& item : items) {
    entries.push_back({{"simpleMediaItem", {{"uploadToken", item.token}, {"fileName", item.name}}}});
  }
  json::Value body = {{"newMediaItems", entries}};
  // The key is left out entirely when no album is wanted, rather than sent as null or empty.
  if (albumId) body["albumId"] = *albumId;
  auto answer = sendJSON("/mediaItems:batchCreate", json::compact(body));
  if (!answer.ok()) return answer.error();
  json::Value obj = parseObject(answer.value());
  if (!obj.is_object() || !obj.contains("newMediaItemResults") ||
      !obj["newMediaItemResults"].is_array()) {
    return CloudError::http("batchCreate failed", answer.value().status);
  }
  std::vector<CreatedItem> out;
  for (const auto& result : obj["newMediaItemResults"]) {
    if (!result.is_object()) continue;
    // A refused entry does not fail the call: it yields an item without `mediaId` and with the
    // service's status text, e.g. {"code":3}. Callers must check each item, not only the result.
    CreatedItem c;
    if (result.contains("mediaItem")) c.mediaId = textAt(result["mediaItem"], "id");
    if (result.contains("status")) c.status = result["status"].dump();
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<std::set<std::string>> CloudClient::confirmItems(const std::vector<std::string>& ids) {
  // This is a successful lookup that found nothing, unlike the empty optional below, which means
  // the lookup itself failed.
  if (ids.empty()) return std::set<std::string>();
  std::string url = apiBase_ + "/mediaItems:batchGet";
  char sep = '?';
  for (const auto& id : ids) {
    // The `std::string` is needed: a char added to a plain literal would move the pointer instead
    // of joining text. Ids a and b give "?mediaItemIds=a&mediaItemIds=b".
    url += sep + std::string("mediaItemIds=") + CloudHttp::formEncode(id);
    sep = '&';
  }
  auto req = request("GET", url, {});
  if (!req.ok()) return std::nullopt;
  auto answer = authorized(std::move(req).value());
  if (!answer.ok()) return std::nullopt;
  json::Value obj = parseObject(answer.value());
  std::set<std::string> found;
  // A status other than 200 arrives here as a null value. An empty result list passes and gives
  // the empty set.
  if (!obj.is_object() || !obj.contains("mediaItemResults") || !obj["mediaItemResults"].is_array()) {
    return std::nullopt;
  }
  for (const auto& result : obj["mediaItemResults"]) {
    // An entry without a "mediaItem" is an id the service did not give back, so it stays out of
    // `found`.
    if (!result.is_object() || !result.contains("mediaItem")) continue;
    if (auto id = textAt(result["mediaItem"], "id")) found.insert(*id);
  }
  return found;
}

Result<std::string, CloudError> CloudClient::createAlbum(const std::string& title) {
  json::Value body = {{"album", {{"title", title}}}};
  auto answer = sendJSON("/albums", json::compact(body));
  if (!answer.ok()) return answer.error();
  // An answer with status 200 but no text id is a failure as well, since the album could not be
  // addressed later.
  if (auto id = textAt(parseObject(answer.value()), "id")) return *id;
  return CloudError::http("album create failed", answer.value().status);
}

Result<int64_t, CloudError> CloudClient::addToAlbum(const std::string& albumId,
                                                    const std::vector<std::string>& mediaIds) {
  json::Value body = {{"mediaItemIds", mediaIds}};
  auto answer = sendJSON("/albums/" + albumId + ":batchAddMediaItems", json::compact(body));
  if (!answer.ok()) {
    // A transport failure ends the call; a refused address or token too.
    return answer.error();
  }
  const long status = answer.value().status;
  // The count is the number of ids sent; the answer's body is not read.
  if (status == 200) return static_cast<int64_t>(mediaIds.size());
  // This comes before the fallback because a missing permission would meet every single id too.
  if (status == 403) return CloudError::http(permissionMissing, status);
  // Ends the recursion: one refused id counts as 0 added, not as an error.
  if (mediaIds.size() < 2) return int64_t{0};
  int64_t added = 0;
  // Each call sends one id and so cannot split again. If a batch of two is refused and only the
  // first id is accepted alone, the result is 1 after three requests.
  for (const auto& id : mediaIds) {
    auto one = addToAlbum(albumId, {id});
    if (one.ok()) added += one.value();
  }
  return added;
}

}  // namespace qf
