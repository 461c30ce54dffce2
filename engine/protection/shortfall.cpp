/*
 * Gives each backup destination a place in a fixed order, and words why photos still lack a copy
 * there and what to do next. An id is tried as a configured drive, then as the cloud, and
 * otherwise treated as an offsite backup. Within each, the first obstacle found decides the note.
 */
#include "engine/protection/shortfall.h"

#include <algorithm>

#include "engine/core/human_bytes.h"
#include "engine/core/remote_secrets.h"
#include "engine/offsite/cloud_client.h"
#include "engine/offsite/cloud_sign_in.h"
#include "engine/offsite/upload_failure.h"
#include "engine/protection/drive_full.h"

namespace qf::ProtectionModel {

// With two drives and three remotes, the drives rank 0 and 1, the cloud 2, the remotes 3 to 5, and
// an unknown id 6, after the rest.
size_t destinationRank(const Config& config, const std::string& destId) {
  for (size_t i = 0; i < config.mirrors.size(); ++i) {
    if (config.mirrors[i].id == destId) return i;
  }
  if (destId == CloudClient::destId) return config.mirrors.size();
  for (size_t i = 0; i < config.remotes.size(); ++i) {
    if (config.remotes[i].id == destId) return config.mirrors.size() + 1 + i;
  }
  return config.mirrors.size() + 1 + config.remotes.size();
}

LackNote lackNote(const Manifest& manifest, const Config& config, const World& world,
                  const std::string& destId, const std::optional<std::string>& runState) {
  // A given run state replaces only the state text; the name and the advice still come from the
  // conditions found here.
  auto withState = [&runState](LackNote note) {
    if (runState) note.state = *runState;
    return note;
  };
  for (const auto& drive : config.mirrors) {
    if (drive.id != destId) continue;
    const std::string name = "backup drive '" + drive.id + "'";
    const auto connected = world.connectedMirrors();
    if (std::none_of(connected.begin(), connected.end(),
                     [&](const MirrorSpec& m) { return m.id == drive.id; })) {
      return withState({name, "not connected", "connect " + name});
    }
    // Can't come back as end: the none_of test above has already returned when the drive is absent
    // from this same list.
    const auto here = std::find_if(connected.begin(), connected.end(), [&](const MirrorSpec& m) { return m.id == drive.id; });
    if (const auto room = DriveFull::now(manifest, *here)) {
      return withState({name, "full (" + humanBytes(*room->free) + " free)",
                        "free space on " + name + " or use another drive"});
    }
    return withState({name, "not yet copied", "sync to copy them to " + name});
  }
  // Used only after the sign-in or key test below, so a missing credential is reported ahead of an
  // earlier upload failure.
  const auto failure = UploadFailures::last(manifest, destId);
  if (destId == CloudClient::destId) {
    const std::string name = "Google Photos";
    const auto signIn = CloudSignIn::state(manifest, world.googleToken);
    if (!signIn.authorized) {
      return withState({name, *signIn.problem,
                        signIn.everSignedIn ? "sign in to Google Photos again" : "sign in to Google Photos"});
    }
    if (failure) return withState({name, failure->text, name + ": " + failure->text});
    return withState({name, "not yet sent, will retry", "sync to send them to " + name});
  }
  const std::string name = "offsite backup '" + destId + "'";
  if (!world.remoteKeys(destId)) {
    return withState({name, "no access key", "add the access key of " + name});
  }
  if (failure) return withState({name, failure->text, name + ": " + failure->text});
  return withState({name, "not yet sent, will retry", "sync to copy them to " + name});
}

}  // namespace qf::ProtectionModel
