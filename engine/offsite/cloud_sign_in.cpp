/*
 * Derives the sign-in status from two sources, the token file first and then the last stored
 * upload failure, and clears that failure after a new sign-in.
 */
#include "engine/offsite/cloud_sign_in.h"

#include "engine/offsite/cloud_client.h"
#include "engine/offsite/token_file.h"
#include "engine/offsite/upload_failure.h"

namespace qf::CloudSignIn {

State state(const Manifest& manifest, const Result<json::Value, GoogleToken::Unusable>& token) {
  if (!token.ok()) {
    if (token.error().missing) return {false, false, "not signed in"};
    return {false, true, "needs signing in again (" + token.error().reason + ")"};
  }
  // A usable token file is not enough: a stored refusal outweighs it until it is forgotten.
  auto last = UploadFailures::last(manifest, CloudClient::destId);
  if (last && last->kind == UploadFailure::Kind::signIn) return {false, true, last->text};
  return {true, true, std::nullopt};
}

void forgetRefusal(Manifest& manifest) {
  auto last = UploadFailures::last(manifest, CloudClient::destId);
  // Failures of other kinds stay stored.
  if (last && last->kind == UploadFailure::Kind::signIn) {
    UploadFailures::remember(manifest, CloudClient::destId, std::nullopt);
  }
}

}  // namespace qf::CloudSignIn
