// RemoteCredentials and RemoteSecrets: the access keys of each remote, kept in
// "s3-credentials.json" in the state directory.
//
// The file is one JSON object from remote id to an entry object:
//   "access_key_id", "secret_access_key"  strings, required (may be empty)
//   "session_token"                       string, optional; written only
//                                          when present and not empty
// It is written pretty-printed with sorted keys and no final newline, through
// a uniquely named temporary file that is created with mode 0600 and renamed
// over the old file, so readers see the old store or the new one.
//
// A file that exists but cannot be read, is not JSON, or is not an object
// whose every value is an object is damaged: loading finds no keys in it, and
// save and remove refuse to replace it (the user's keys may still be
// recoverable from it). A missing file is an empty store.
//
// Nothing here logs or prints a key; error texts name the file only.
// Thread safety: every function may be called from any thread. No lock guards
// the file: of two concurrent writers, the later one wins.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "engine/core/result.h"

namespace qf {

struct RemoteCredentials {
  std::string accessKeyID;
  std::string secretAccessKey;
  std::optional<std::string> sessionToken;  // sent with every request when set
};

// Why a change to the store was not written.
struct SecretsError {
  enum class Kind {
    damagedFile,  // the existing file is damaged and was left as it was
    writeFailed,  // the new file could not be written; the old one stays
  };
  Kind kind = Kind::writeFailed;
  // writeFailed: the operating system's words; damagedFile: "PATH is damaged
  // (REASON)" (JsonFile)
  std::string detail;

  std::string describe() const;
};

namespace RemoteSecrets {

inline constexpr const char* fileName = "s3-credentials.json";

// When the file exists but is damaged (see above): the line that says so,
// "PATH is damaged (REASON)" (JsonFile); nothing otherwise. The callers that
// find no keys for a remote tell the user this line rather than "no key".
std::optional<std::string> damage(const std::string& stateDir);

// What the user does about a damaged file; follows damage()'s line.
inline constexpr const char* damageRemedy =
    "repair or move that file away, then give the remote its key again (quietframe-native remote set-key)";

// The stored keys of remote `id`, or nothing when the file is missing,
// unreadable or damaged, holds no entry for the id, or the entry lacks one of
// the two required strings. A "session_token" that is not a string is ignored.
// Never fails.
std::optional<RemoteCredentials> load(const std::string& stateDir, const std::string& id);

// The whole store, read once: every remote's keys (an entry that lacks a
// key string is left out) and, when the file is damaged, the line that
// damage() gives (and no keys).
struct Store {
  std::map<std::string, RemoteCredentials> keys;
  std::optional<std::string> damage;
};
Store loadAll(const std::string& stateDir);

// Stores or replaces the keys of remote `id`, keeping every other entry.
// Fails, writing nothing, when the existing file is damaged or the new file
// cannot be written.
Status<SecretsError> save(const std::string& stateDir, const std::string& id,
                          const RemoteCredentials& creds);

// Forgets the keys of remote `id`. When the store holds no such entry the file
// is left untouched (success). An emptied store is written as "{}". Fails as
// save does.
Status<SecretsError> remove(const std::string& stateDir, const std::string& id);

}  // namespace RemoteSecrets
}  // namespace qf
