// World: what one command finds outside its settings, asked once at its
// start and handed down with the settings (Config::world) to every step: the
// backup drives as found (connected with their identity, or away and why),
// the remotes' stored keys (or why the key file cannot be read) and the
// Google sign-in (or why the token file cannot serve). The
// mount table behind the drives is this process's one picture of it
// (platform mountTablePicture).
//
// A step that must look again on purpose (just before a delete from a card
// or a camera) asks the system itself and says so where it does.
//
// A plain immutable value; safe to share between threads.
#pragma once

#include <vector>

#include "engine/core/drive_identity.h"
#include "engine/core/google_token_file.h"
#include "engine/core/remote_secrets.h"

namespace qf {

struct World {
  std::vector<DriveIdentity::Found> drives;  // every configured drive, in settings order
  RemoteSecrets::Store keys;                 // the key file, read once
  // The Google token file, read once (GoogleToken::read); missing until read.
  Result<json::Value, GoogleToken::Unusable> googleToken = GoogleToken::Unusable{true, ""};
};

}  // namespace qf
