/*
 * Stores each remote's access keys as entries of one JSON object in a state directory. Every
 * operation starts at readStore, which tells a missing file (an empty store) from a damaged one.
 * load and loadAll answer damage with no keys, while save and remove return an error before write
 * is reached. A change reads the whole store, alters one entry and replaces the file; nothing is
 * cached between calls.
 */
#include "engine/core/remote_secrets.h"

#include "engine/core/file_io.h"
#include "engine/core/json_file.h"
#include "engine/core/json_text.h"

namespace qf {

std::string SecretsError::describe() const {
  switch (kind) {
    // The detail already names the file with its path, so the prefix below is for writeFailed
    // only.
    case Kind::damagedFile:
      return detail + " and was left unchanged";
    case Kind::writeFailed:
      break;
  }
  return "could not write " + std::string(RemoteSecrets::fileName) + ": " + detail;
}

namespace RemoteSecrets {
namespace {

std::string storePath(const std::string& stateDir) { return fileio::join(stateDir, fileName); }

// The store; an empty one when the file is missing. Fails with why a file
// that is there is not a store.
Result<json::Value, JsonFile::Damage> readStore(const std::string& stateDir) {
  auto read = JsonFile::read(storePath(stateDir));
  if (!read.ok()) return read.error();
  // No damage but no value means the file is missing; the empty object lets save add the first
  // entry to it.
  if (!read.value()) return json::Value::object();
  json::Value& store = *read.value();
  const JsonFile::Damage notStore{"not a JSON object of entries"};
  if (!store.is_object()) return notStore;
  // One entry of the wrong type condemns the whole store, so entryKeys can look up members in
  // whatever entry it is handed.
  for (const auto& item : store.items()) {
    if (!item.value().is_object()) return notStore;
  }
  // store is a reference into read, so without the move the return would copy the whole object.
  return std::move(store);
}

// The refusal to write over a damaged store.
SecretsError keptDamaged(const std::string& stateDir, const JsonFile::Damage& damage) {
  return SecretsError{SecretsError::Kind::damagedFile, JsonFile::damagedLine(storePath(stateDir), damage)};
}

Status<SecretsError> write(const std::string& stateDir, const json::Value& store) {
  auto done = fileio::replaceFile(storePath(stateDir), json::pretty(store), /*durable=*/true, 0600);
  if (!done.ok()) return SecretsError{SecretsError::Kind::writeFailed, done.error().describe()};
  return Done{};
}

}  // namespace

std::optional<std::string> damage(const std::string& stateDir) {
  auto store = readStore(stateDir);
  if (store.ok()) return std::nullopt;
  return JsonFile::damagedLine(storePath(stateDir), store.error());
}

namespace {

std::optional<RemoteCredentials> entryKeys(json::Value::const_iterator entry) {
  auto access = entry->find("access_key_id");
  auto secret = entry->find("secret_access_key");
  // The type is tested before get<std::string>() is called below. An empty string passes, so such
  // an entry still yields credentials.
  if (access == entry->end() || !access->is_string()) return std::nullopt;
  if (secret == entry->end() || !secret->is_string()) return std::nullopt;
  RemoteCredentials creds;
  creds.accessKeyID = access->get<std::string>();
  creds.secretAccessKey = secret->get<std::string>();
  auto token = entry->find("session_token");
  if (token != entry->end() && token->is_string()) creds.sessionToken = token->get<std::string>();
  return creds;
}

}  // namespace

std::optional<RemoteCredentials> load(const std::string& stateDir, const std::string& id) {
  auto store = readStore(stateDir);
  if (!store) return std::nullopt;
  // entry points into store, which must outlive the call to entryKeys; that call copies the
  // strings out.
  auto entry = store.value().find(id);
  if (entry == store.value().end()) return std::nullopt;
  return entryKeys(entry);
}

Store loadAll(const std::string& stateDir) {
  Store out;
  auto store = readStore(stateDir);
  if (!store) {
    out.damage = JsonFile::damagedLine(storePath(stateDir), store.error());
    return out;
  }
  const json::Value& all = store.value();
  for (auto entry = all.begin(); entry != all.end(); ++entry) {
    // An incomplete entry is skipped without setting damage, so the other remotes keep their keys.
    if (auto keys = entryKeys(entry)) out.keys.emplace(entry.key(), std::move(*keys));
  }
  return out;
}

Status<SecretsError> save(const std::string& stateDir, const std::string& id,
                          const RemoteCredentials& creds) {
  auto store = readStore(stateDir);
  if (!store) return keptDamaged(stateDir, store.error());
  // The entry is built anew rather than edited: saving without a token over an entry that had
  // "token1" leaves no "session_token" behind.
  json::Value entry = json::Value::object();
  entry["access_key_id"] = creds.accessKeyID;
  entry["secret_access_key"] = creds.secretAccessKey;
  if (creds.sessionToken && !creds.sessionToken->empty()) entry["session_token"] = *creds.sessionToken;
  store.value()[id] = std::move(entry);
  return write(stateDir, store.value());
}

Status<SecretsError> remove(const std::string& stateDir, const std::string& id) {
  auto store = readStore(stateDir);
  if (!store) return keptDamaged(stateDir, store.error());
  // erase returns the number of entries removed. Stopping at 0 also means that removing from a
  // missing store creates no file.
  if (store.value().erase(id) == 0) return Done{};
  return write(stateDir, store.value());
}

}  // namespace RemoteSecrets
}  // namespace qf
