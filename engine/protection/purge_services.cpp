/*
 * Connects the trash purge to S3 deletion and to the cloud album call. The constructor builds a
 * helper only when its precondition holds and puts that helper's address in services_, so a caller
 * reading services() sees just the parts that were set up.
 */
#include "engine/protection/purge_services.h"

#include "engine/offsite/cloud_albums.h"
#include "engine/offsite/s3_client.h"

namespace qf::LibraryMarks {

bool S3RemoteDeleter::hasKeys(const RemoteSpec& remote) {
  return world_->remoteKeys(remote.id).has_value();
}

Status<> S3RemoteDeleter::deleteObject(const RemoteSpec& remote, const std::string& objectKey) {
  // Keys are looked up on each call, so a delete does not depend on an earlier hasKeys().
  const auto creds = world_->remoteKeys(remote.id);
  if (!creds) return IoError{0, "no access key stored for '" + remote.id + "'"};
  auto removed = S3Client(remote, *creds, *session_).remove(objectKey);
  if (!removed.ok()) return IoError{0, removed.error().describe()};
  return Done{};
}

int64_t CloudAlbumListing::addToAlbum(Manifest& manifest, const std::string& title,
                                      const std::vector<std::string>& keys) {
  return CloudSync::addToAlbum(manifest, *client_, title, keys, true).errors;
}

EnginePurgeServices::EnginePurgeServices(const Config& config, const World& world,
                                         const http::Client& session,
                                         std::unique_ptr<CloudClient> cloud)
    : client_(std::move(cloud)) {
  if (config.stateDir) {
    remotes_.emplace(world, session);
    services_.remotes = &*remotes_;
  }
  // Tests the member because `cloud` was moved from in the initializer list and is null by now.
  if (client_) {
    listing_.emplace(*client_);
    services_.cloud = &*listing_;
  }
}

}  // namespace qf::LibraryMarks
