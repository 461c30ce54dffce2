// The trash purge's connections to the offsite clients, as the engine's own
// callers pass them: objects of S3-compatible remotes deleted through
// S3Client with the keys stored for each remote, and removed photos listed
// in a Google Photos album through CloudSync::addToAlbum.
//
// Thread safety: like the purge, one thread at a time per object. The
// settings, the session and the client given must outlive the objects made
// from them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/remote_secrets.h"
#include "engine/core/world.h"
#include "engine/offsite/cloud_client.h"
#include "engine/platform/http_client.h"
#include "engine/protection/trash_purge.h"

namespace qf::LibraryMarks {

// Deletes objects with the keys of the command's picture (World::remoteKeys),
// one request each over `session`.
class S3RemoteDeleter : public RemoteDeleter {
 public:
  S3RemoteDeleter(const World& world, const http::Client& session)
      : world_(&world), session_(&session) {}
  bool hasKeys(const RemoteSpec& remote) override;
  // Fails with the S3 error's text; without stored keys, without a request.
  Status<> deleteObject(const RemoteSpec& remote, const std::string& objectKey) override;

 private:
  const World* world_;
  const http::Client* session_;
};

// Places the photos' own Google Photos items in the album through `client`,
// recording the album on each photo placed; gives the album result's error
// count.
class CloudAlbumListing : public CloudAlbumAdder {
 public:
  explicit CloudAlbumListing(CloudClient& client) : client_(&client) {}
  int64_t addToAlbum(Manifest& manifest, const std::string& title,
                     const std::vector<std::string>& keys) override;

 private:
  CloudClient* client_;
};

// Everything a purge call of the engine passes: the desktop Trash, S3
// deletions over `session` with the keys of the command's picture `world`
// (none without a state directory), and the album listing when `cloud` is given (the caller makes
// one only while Google Photos sync is on and the stored sign-in is usable). Holds what services()
// points at, so it can be neither copied nor moved.
class EnginePurgeServices {
 public:
  EnginePurgeServices(const Config& config, const World& world, const http::Client& session,
                      std::unique_ptr<CloudClient> cloud);
  EnginePurgeServices(const EnginePurgeServices&) = delete;
  EnginePurgeServices& operator=(const EnginePurgeServices&) = delete;

  const PurgeServices& services() const { return services_; }

 private:
  std::optional<S3RemoteDeleter> remotes_;
  std::unique_ptr<CloudClient> client_;
  std::optional<CloudAlbumListing> listing_;
  PurgeServices services_;
};

}  // namespace qf::LibraryMarks
