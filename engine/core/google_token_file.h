// The Google sign-in file "gphotos_token.json" of a state directory, as a
// command reads it once at its start (World::googleToken): its object, or
// why it cannot serve as a sign-in. Writing it and handing out access
// tokens from it are the offsite layer's (engine/offsite/token_file.h).
#pragma once

#include <optional>
#include <string>

#include "engine/core/json_text.h"
#include "engine/core/result.h"

namespace qf::GoogleToken {

inline constexpr const char* fileName = "gphotos_token.json";

// The token file's path in a state directory.
std::string path(const std::string& stateDir);

// Why a state directory's token file cannot serve as a sign-in.
struct Unusable {
  bool missing = false;  // there is no file: never signed in, or disconnected
  std::string reason;    // a sentence that names the file, e.g. "<path> is empty"
};

// The token file's object when it can be read, is a JSON object and has a
// member "refresh_token" (of any type). Otherwise why not: "<path> does not
// exist", "<path> cannot be read: <system's reason>", "<path> is empty",
// "<path> is damaged (not a JSON object)" or "<path> holds no refresh token".
Result<json::Value, Unusable> read(const std::string& stateDir);

// read's object, or nothing.
std::optional<json::Value> load(const std::string& stateDir);

}  // namespace qf::GoogleToken
