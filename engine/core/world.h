// World: what one command finds outside its settings, taken once at its
// start (World::take) and handed down beside the settings, as its own
// parameter, to every step that asks about drives, keys or the Google
// sign-in: the backup drives as found (connected with their identity, or
// away and why), the remotes' stored keys (or why the key file cannot be
// read) and the Google token (or why the token file cannot serve). The
// mount table behind the drives is this process's one picture of it
// (platform mountTablePicture). Taking a new picture is a new value; the
// settings (Config) never survey anything.
//
// A step that must look again on purpose (just before a delete from a card
// or a camera) asks the system itself and says so where it does.
//
// A plain immutable value; safe to share between threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/core/drive_identity.h"
#include "engine/core/google_token_file.h"
#include "engine/core/mirror_spec.h"
#include "engine/core/remote_secrets.h"
#include "engine/core/remote_spec.h"

namespace qf {

struct Config;
class Manifest;

struct World {
  std::vector<DriveIdentity::Found> drives;  // every configured drive, in settings order
  std::vector<RemoteSpec> remotes;           // every configured remote, in settings order
  RemoteSecrets::Store keys;                 // the key file, read once
  // The Google token file, read once (GoogleToken::read); missing until read.
  Result<json::Value, GoogleToken::Unusable> googleToken = GoogleToken::Unusable{true, ""};

  // The picture of `config`'s world now: every mirror, in order, as found
  // (DriveIdentity::survey with the state directory, the running system's
  // disks and driveEvidence()), the remotes' keys and the Google token file
  // (neither without a state directory). A drive seen for the first time is
  // set up (its id written on it and remembered) only on a file system other
  // than those of "/", the archive and the state directory, and only when
  // most of a sample of the copies `manifest` records for it read back sound
  // there (or none are recorded). Every command that asks about drives or
  // keys takes it once, at its start. Defined with the devices
  // (engine/devices/world_take.cpp), which know the cards mounted now.
  static World take(const Config& config, const Manifest* manifest);

  // What `config`'s drives are judged against now: the homes "/", the
  // archive and the state directory; the places no drive may be, lie inside
  // or hold (the archive, the state directory, every watched folder and the
  // cards mounted now, Trust::mountedCards()); and the copies `manifest` (when
  // given) records for each drive.
  static DriveIdentity::Evidence driveEvidence(const Config& config, const Manifest* manifest);

  // The drives found connected: their folder holds the drive itself, not a
  // bare mount point or another drive. Each carries its identity.
  std::vector<MirrorSpec> connectedMirrors() const;
  // The same list, for callers that only read copies back.
  std::vector<MirrorSpec> readableMirrors() const;

  // The remotes, in order, with stored keys.
  std::vector<RemoteSpec> connectedRemotes() const;
  // The stored keys of remote `id`; nothing without them.
  std::optional<RemoteCredentials> remoteKeys(const std::string& id) const;
  // Why the key file cannot be read (RemoteSecrets::damage); nothing when it
  // can, or without a state directory.
  std::optional<std::string> keysDamage() const;
  // The remotes that count towards what a file needs: connectedRemotes(), or
  // every remote while the key file is damaged.
  std::vector<RemoteSpec> credentialedRemotes() const;

  // Whether the token file existed when the picture was taken (usable or not).
  bool googleTokenPresent() const;
};

}  // namespace qf
