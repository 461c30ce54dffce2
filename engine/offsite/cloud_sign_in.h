// CloudSignIn: whether Google Photos can be reached with the sign-in this
// state directory holds, as the status document, the attention items, the
// runs and "cloud status" tell it, and the words that say how to sign in
// again.
//
// Google Photos reads as authorized only while the token file is usable
// (GoogleToken::read) and the last pass did not stop for want of a sign-in
// (a stored UploadFailure of the kind signIn, see upload_failure.h). A new
// sign-in ("cloud setup") clears that record; the token file itself is never
// changed or removed for it.
//
// Thread safety: follows the manifest's rule (one thread at a time per
// Manifest). The token file is the one the command read at its start.
#pragma once

#include <optional>
#include <string>

#include "engine/core/google_token_file.h"
#include "engine/core/manifest.h"

namespace qf::CloudSignIn {

// How to sign in again, after a dash in a sentence.
inline constexpr const char* howToSignIn =
    "sign in again in Quietframe (Destinations → Add Destination → Google Photos…) or run: "
    "quietframe-native cloud setup";

struct State {
  bool authorized = false;
  bool everSignedIn = false;  // a token file exists (usable or not)
  // Why not authorized, for people: "needs signing in again (<why>)", or
  // "not signed in" without a token file; nothing while authorized.
  std::optional<std::string> problem;
};

// `token`: the token file as the command read it (World::googleToken).
State state(const Manifest& manifest, const Result<json::Value, GoogleToken::Unusable>& token);

// Forgets that the sign-in was refused, after a new sign-in. A failure is
// ignored.
void forgetRefusal(Manifest& manifest);

}  // namespace qf::CloudSignIn
