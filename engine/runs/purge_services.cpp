/*
 * Carries out the purge's network work by handing it to an S3Client or to CloudSync, and gives
 * failures back as an IoError or a count.
 */
#include "engine/runs/purge_services.h"

#include "engine/core/remote_secrets.h"
#include "engine/offsite/cloud_albums.h"
#include "engine/offsite/s3_client.h"

namespace qf::Runner {

bool S3RemoteDeleter::hasKeys(const RemoteSpec& remote) {
  return RemoteSecrets::load(stateDir_, remote.id).has_value();
}

Status<> S3RemoteDeleter::deleteObject(const RemoteSpec& remote, const std::string& objectKey) {
  auto creds = RemoteSecrets::load(stateDir_, remote.id);
  // Checked here as well as in hasKeys(), since the keys may have gone between the two calls.
  if (!creds) return IoError{0, "no keys stored for remote '" + remote.id + "'"};
  const S3Client client(remote, *creds, *session_);
  auto removed = client.remove(objectKey);
  if (!removed.ok()) return IoError{0, removed.error().describe()};
  return Done{};
}

int64_t CloudAlbumLister::addToAlbum(Manifest& manifest, const std::string& title,
                                     const std::vector<std::string>& keys) {
  return CloudSync::addToAlbum(manifest, *client_, title, keys, true).errors;
}

}  // namespace qf::Runner
