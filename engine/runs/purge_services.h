// The network services of the trash purge (LibraryMarks::purge): deleting a
// photo's objects in the remotes and listing removed photos in a Google
// Photos album.
//
// Thread safety: one object per purge, used on the purge's thread.
#pragma once

#include <string>

#include "engine/offsite/cloud_client.h"
#include "engine/platform/http_client.h"
#include "engine/protection/trash_purge.h"

namespace qf::Runner {

// Deletes objects through an S3Client made with the keys stored in the state
// directory for each remote (read afresh on each call).
class S3RemoteDeleter final : public LibraryMarks::RemoteDeleter {
 public:
  S3RemoteDeleter(std::string stateDir, const http::Client& session)
      : stateDir_(std::move(stateDir)), session_(&session) {}
  bool hasKeys(const RemoteSpec& remote) override;
  // Fails with the client's description of the refusal, or when no keys
  // are stored for the remote.
  Status<> deleteObject(const RemoteSpec& remote, const std::string& objectKey) override;

 private:
  std::string stateDir_;
  const http::Client* session_;
};

// Places photos in an album through CloudSync::addToAlbum (the album is
// recorded on each photo placed); its errors are the adder's errors.
class CloudAlbumLister final : public LibraryMarks::CloudAlbumAdder {
 public:
  explicit CloudAlbumLister(CloudClient& client) : client_(&client) {}
  int64_t addToAlbum(Manifest& manifest, const std::string& title,
                     const std::vector<std::string>& keys) override;

 private:
  CloudClient* client_;
};

}  // namespace qf::Runner
