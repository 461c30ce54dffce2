#include "engine/core/remote_secrets.h"

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"

namespace qf {

std::string SecretsError::describe() const {
  switch (kind) {
    case Kind::damagedFile:
      return std::string(RemoteSecrets::fileName) +
             " is damaged (not a JSON object of entries) and was left unchanged";
    case Kind::writeFailed:
      break;
  }
  return "could not write " + std::string(RemoteSecrets::fileName) + ": " + detail;
}

namespace RemoteSecrets {
namespace {

std::string storePath(const std::string& stateDir) { return fileio::join(stateDir, fileName); }

// The store, or nothing when the file is damaged. A missing file is empty.
std::optional<json::Value> readStore(const std::string& stateDir) {
  std::string path = storePath(stateDir);
  if (!fileio::exists(path)) return json::Value::object();
  auto bytes = fileio::readFile(path);
  if (!bytes) return std::nullopt;
  json::Value store = json::parse(*bytes);
  if (store.is_discarded() || !store.is_object()) return std::nullopt;
  for (const auto& item : store.items()) {
    if (!item.value().is_object()) return std::nullopt;
  }
  return store;
}

Status<SecretsError> write(const std::string& stateDir, const json::Value& store) {
  auto done = fileio::replaceFile(storePath(stateDir), json::pretty(store), /*durable=*/true, 0600);
  if (!done.ok()) return SecretsError{SecretsError::Kind::writeFailed, done.error().describe()};
  return Done{};
}

}  // namespace

std::optional<RemoteCredentials> load(const std::string& stateDir, const std::string& id) {
  auto store = readStore(stateDir);
  if (!store) return std::nullopt;
  auto entry = store->find(id);
  if (entry == store->end()) return std::nullopt;
  auto access = entry->find("access_key_id");
  auto secret = entry->find("secret_access_key");
  if (access == entry->end() || !access->is_string()) return std::nullopt;
  if (secret == entry->end() || !secret->is_string()) return std::nullopt;
  RemoteCredentials creds;
  creds.accessKeyID = access->get<std::string>();
  creds.secretAccessKey = secret->get<std::string>();
  auto token = entry->find("session_token");
  if (token != entry->end() && token->is_string()) creds.sessionToken = token->get<std::string>();
  return creds;
}

Status<SecretsError> save(const std::string& stateDir, const std::string& id,
                          const RemoteCredentials& creds) {
  auto store = readStore(stateDir);
  if (!store) return SecretsError{SecretsError::Kind::damagedFile, {}};
  json::Value entry = json::Value::object();
  entry["access_key_id"] = creds.accessKeyID;
  entry["secret_access_key"] = creds.secretAccessKey;
  if (creds.sessionToken && !creds.sessionToken->empty()) entry["session_token"] = *creds.sessionToken;
  (*store)[id] = std::move(entry);
  return write(stateDir, *store);
}

Status<SecretsError> remove(const std::string& stateDir, const std::string& id) {
  auto store = readStore(stateDir);
  if (!store) return SecretsError{SecretsError::Kind::damagedFile, {}};
  if (store->erase(id) == 0) return Done{};
  return write(stateDir, *store);
}

}  // namespace RemoteSecrets
}  // namespace qf
