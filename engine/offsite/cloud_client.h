// CloudClient: the engine's only caller of the Google Photos Library API.
//
// Five operations: upload one file's bytes, create media items from upload
// tokens (optionally into an album), look items up again by id, create an
// album, add items to an album. No policy and no retries of its own (except
// the per-item fallback of addToAlbum, and one more try of a request the
// service answered 401, with a token the holder renewed; see
// TokenManager::renewAfterRejection). Every request carries the bearer
// token of the TokenManager made from the token file, and only to the API's
// own scheme, host and port. A failure that came with an HTTP answer carries
// its status (CloudError::status).
//
// Thread safety: every operation but construction may run concurrently on
// one client; the token holder serialises access to the token.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/result.h"
#include "engine/offsite/cloud_error.h"
#include "engine/offsite/cloud_http.h"
#include "engine/offsite/token_file.h"

namespace qf {

class CloudClient {
 public:
  // The destination id of Google Photos copies in the manifest.
  static constexpr const char* destId = "gphotos";
  // Files up to this size go up in one raw request; larger ones resumable.
  static constexpr int64_t rawUploadLimit = 20 * 1024 * 1024;

  struct UploadItem {
    std::string token;
    std::string name;  // the file name the item shows
  };
  struct CreatedItem {
    std::optional<std::string> mediaId;
    std::string status;  // the result's "status" as compact JSON text, or ""
    bool operator==(const CreatedItem&) const = default;
  };

  // Reads the token file of `stateDir`; fails with notAuthorized when it
  // cannot be read, is not a JSON object or has no "refresh_token" (its text
  // then says why, GoogleToken::read). `apiBase` is the API address without
  // a trailing slash.
  static Result<std::unique_ptr<CloudClient>, CloudError> create(const std::string& stateDir,
                                                                 std::string apiBase,
                                                                 std::string tokenURL,
                                                                 CloudHttp::Send send);
  // The same from the token file as a command read it at its start
  // (World::googleToken); a refreshed token is written to `stateDir`'s file.
  static Result<std::unique_ptr<CloudClient>, CloudError> fromToken(
      const Result<json::Value, GoogleToken::Unusable>& token, const std::string& stateDir,
      std::string apiBase, std::string tokenURL, CloudHttp::Send send);

  // A new access token from the token endpoint now, whatever the stored
  // one's age (TokenManager::refreshNow): for a pass that must learn whether
  // a sign-in refused before works again before it sends anything.
  Status<CloudError> renewSignIn();

  // Up to rawUploadLimit bytes: POST /uploads (raw) with the whole file;
  // above: a resumable start and one streamed upload to the address the
  // service names, which must share the API's scheme, host and port. The
  // answer body is the upload token. Fails with http("upload failed"),
  // http("resumable start failed"), http("resumable upload failed"), the
  // read error, the token holder's or the transport's failure.
  Result<std::string, CloudError> uploadBytes(const std::string& file, int64_t size);

  // POST /mediaItems:batchCreate; one result per entry of the answer, in its
  // order. Fails with http("batchCreate failed").
  Result<std::vector<CreatedItem>, CloudError> createItems(
      const std::vector<UploadItem>& items, const std::optional<std::string>& albumId);

  // GET /mediaItems:batchGet: the ids among `ids` the service returned (an
  // item the user's library already held is not returned to this app). No
  // ids: the empty set, without a request. Nothing when the lookup failed
  // (no usable answer), so that a failure is never taken for "merged".
  std::optional<std::set<std::string>> confirmItems(const std::vector<std::string>& ids);

  // POST /albums: the new album's id, or http("album create failed").
  Result<std::string, CloudError> createAlbum(const std::string& title);

  // POST /albums/<id>:batchAddMediaItems: the number of ids sent on 200.
  // 403: http("album permission missing — run `quietframe-native cloud setup` once
  // to re-authorize"). Another status with two or more ids: each id again
  // alone, failures ignored, and the number added. A transport failure of
  // the first request fails the call.
  Result<int64_t, CloudError> addToAlbum(const std::string& albumId,
                                         const std::vector<std::string>& mediaIds);

 private:
  CloudClient(std::string apiBase, CloudHttp::Origin origin, GoogleToken::TokenManager* tokens,
              CloudHttp::Send send);

  // A request to `url`, not yet authorized; refused (badAddress) unless the
  // address is the API's own origin.
  Result<CloudHttp::Request, CloudError> request(const std::string& method,
                                                 const std::string& url,
                                                 CloudHttp::Headers headers) const;
  // Sends `req` with the bearer token first among its headers; a 401 answer
  // is sent once more with the token the holder gives after the rejection
  // (when it gives none: the 401 answer, or its refusal of the sign-in).
  Result<CloudHttp::Response, CloudError> authorized(CloudHttp::Request req);
  Result<CloudHttp::Response, CloudError> sendJSON(const std::string& path, std::string body);

  const std::string apiBase_;
  const CloudHttp::Origin origin_;
  std::unique_ptr<GoogleToken::TokenManager> tokens_;
  const CloudHttp::Send send_;
};

}  // namespace qf
