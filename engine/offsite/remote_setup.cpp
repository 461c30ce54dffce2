/*
 * Tries out, adds and removes S3 remotes, keeping the settings file and the stored keys in step.
 * add refuses a taken id before any network traffic, has test upload a probe, and then saves the
 * keys, the settings entry and the enable time in that order. Keys go before the entry so that no
 * new entry is written without them, and they are taken back when the settings cannot be saved.
 * remove works the other way round, settings first and keys second.
 */
#include "engine/offsite/remote_setup.h"

#include <unistd.h>

#include <algorithm>

#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "engine/core/local_time.h"
#include "engine/core/uuid.h"
#include "engine/offsite/remote_sync.h"

namespace qf::RemoteSetup {
namespace {

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Gives the array under `key`, or an empty one when it is missing, is not an array or holds even
// one item that is not an object. Callers can therefore use find on each entry without checking
// its type.
json::Value arrayOfObjects(const json::Value& settings, const char* key) {
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_array()) return json::Value::array();
  for (const auto& item : *it) {
    if (!item.is_object()) return json::Value::array();
  }
  return *it;
}

// An entry counts as required unless "required" is exactly the boolean false; a missing value or
// one of another type counts.
int64_t countRequired(const json::Value& entries) {
  return std::count_if(entries.begin(), entries.end(), [](const json::Value& e) {
    auto r = e.find("required");
    return !(r != e.end() && r->is_boolean() && !r->get<bool>());
  });
}

// Appends the entry and, for a required remote, raises "required_copies" to
// the number of required destinations (the library counts as one), at most 3.
void appendEntry(json::Value& settings, const RemoteSpec& spec) {
  json::Value remotes = arrayOfObjects(settings, "remotes");
  remotes.push_back(entry(spec));
  settings["remotes"] = remotes;
  if (!spec.required) return;
  auto it = settings.find("mirrors");
  const int64_t mirrors =
      it != settings.end() && it->is_array() ? countRequired(arrayOfObjects(settings, "mirrors")) : 0;
  // Counted after the push above, so the new remote is included.
  const int64_t remoteCount = countRequired(remotes);
  auto cloud = settings.find("cloud_sync");
  // The bool becomes 1 or 0: only a "cloud_sync" that is the boolean true adds a copy.
  const int64_t cloudCount = cloud != settings.end() && cloud->is_boolean() && cloud->get<bool>();
  auto mode = settings.find("archive_mode");
  // The library adds nothing when the mode is "staging"; with a missing or any other mode it adds
  // 1.
  const int64_t library = mode != settings.end() && mode->is_string() &&
                                  mode->get<std::string>() == "staging"
                              ? 0
                              : 1;
  auto current = settings.find("required_copies");
  const int64_t now = current != settings.end() && current->is_number_integer()
                          ? current->get<int64_t>()
                          : 1;
  // The cap of 3 applies to the computed count, not to the setting. Staging with two required
  // mirrors, cloud sync and this remote gives 2 + 1 + 1 + 0 = 4, cut to 3, while a setting of 5
  // stays at 5.
  settings["required_copies"] =
      std::max(now, std::min<int64_t>(mirrors + remoteCount + cloudCount + library, 3));
}

}  // namespace

json::Value entry(const RemoteSpec& spec) {
  json::Value e = {{"id", spec.id},
                   {"kind", spec.kind},
                   {"bucket", spec.bucket},
                   {"region", spec.region},
                   {"required", spec.required}};
  if (!spec.prefix.empty()) e["prefix"] = spec.prefix;
  if (spec.endpoint) e["endpoint"] = *spec.endpoint;
  if (spec.pathStyle) e["path_style"] = true;
  if (spec.extensions) e["extensions"] = *spec.extensions;  // a std::set: sorted
  return e;
}

std::string explain(const S3Error& error, const RemoteSpec& spec) {
  const std::string& bucket = spec.bucket;
  // The order of the checks decides: status 404 and 403 win over the body, and NoSuchBucket in the
  // body wins over the signs of a wrong region, so a 400 whose body names both reads as a missing
  // bucket.
  switch (error.kind) {
    case S3Error::Kind::http:
      if (error.status == 404) return "there's no bucket named “" + bucket + "” there";
      if (error.status == 403) {
        return "access denied — check the access key, and that it may write to the bucket “" +
               bucket + "”";
      }
      if (contains(error.body, "NoSuchBucket")) {
        return "there's no bucket named “" + bucket + "” there";
      }
      if (error.status == 301 || contains(error.body, "AuthorizationHeaderMalformed") ||
          contains(error.body, "PermanentRedirect")) {
        return "the bucket “" + bucket + "” isn't in region “" + spec.region + "”";
      }
      return error.describe();
    // A wrong checksum and a missing one get the same sentence, since neither proves the stored
    // copy.
    case S3Error::Kind::checksumMismatch:
    case S3Error::Kind::missingChecksum:
      return "this storage service doesn't keep SHA-256 checksums, so Quietframe couldn't prove "
             "the copies it stores there";
    case S3Error::Kind::transport:
      return "couldn't reach the storage service: " + error.message;
    case S3Error::Kind::badURL:
      return "the endpoint or bucket name isn't valid";
    case S3Error::Kind::file:
    case S3Error::Kind::badAnswer:
      return error.describe();
  }
  // The switch has no default, so the compiler can warn when a Kind is added; this return covers a
  // value that matches no case.
  return error.describe();
}

std::optional<std::string> test(const RemoteSpec& spec, const RemoteCredentials& creds,
                                const http::Client& session) {
  const S3Client client(spec, creds, session);
  const std::string content = probeContent;
  // The probe lives in a private folder of its own: no guessable name in a
  // shared temporary folder.
  auto folder = fileio::makePrivateFolder(fileio::tmpDir(), "quietframe-probe-");
  if (!folder.ok()) return "couldn't write a test file: " + folder.error().message;
  const std::string file = folder.value() + "/quietframe-probe-" + newUuid();
  auto written = fileio::replaceFile(file, content, false, 0600);
  // Failures from here on are kept in `why` instead of being returned at once, so that the file
  // and its folder are removed on each of these paths.
  std::optional<std::string> why;
  if (!written.ok()) {
    why = "couldn't write a test file: " + written.error().message;
  } else {
    // The key carries the remote's prefix, so access keys limited to that prefix are tried where
    // the copies will go.
    const std::string key = spec.key(probePath);
    auto put = client.putVerified(file, key, sha256Hex(content));
    if (!put.ok()) {
      why = explain(put.error(), spec);
    } else {
      (void)client.remove(key);  // a probe left behind costs nothing
    }
  }
  ::unlink(file.c_str());
  ::rmdir(folder.value().c_str());
  return why;
}

std::optional<std::string> add(const std::string& stateDir, Manifest& manifest,
                               const RemoteSpec& spec, const RemoteCredentials& creds,
                               const http::Client& session) {
  const Config config = Config::load(stateDir);
  // Ids key the copy records, the stored secrets and the meta rows, so a second destination with
  // the same id would share them with the first.
  bool taken = spec.id == "archive" || spec.id == "gphotos";
  for (const auto& r : config.remotes) taken = taken || r.id == spec.id;
  for (const auto& m : config.mirrors) taken = taken || m.id == spec.id;
  if (taken) return "a destination named “" + spec.id + "” already exists";

  if (auto why = test(spec, creds, session)) return why;

  if (auto saved = RemoteSecrets::save(stateDir, spec.id, creds); !saved.ok()) {
    return "couldn't store the access key: " + saved.error().describe();
  }
  // The entry goes into the settings that Config::update hands over, not into `config`, which was
  // read before the network calls and may be out of date by now.
  auto updated = Config::update(stateDir, [&](json::Value& settings) { appendEntry(settings, spec); });
  if (!updated.ok()) {
    (void)RemoteSecrets::remove(stateDir, spec.id);
    return "couldn't save the settings: " + updated.error().describe();
  }
  (void)manifest.metaSet(RemoteSync::enabledAtKey(spec.id), localtime::isoTimestamp(now()));
  return std::nullopt;
}

Result<bool, std::string> remove(const std::string& stateDir, const std::string& id) {
  const Config config = Config::load(stateDir);
  const bool known = std::any_of(config.remotes.begin(), config.remotes.end(),
                                 [&](const RemoteSpec& r) { return r.id == id; });
  if (!known) return false;
  auto updated = Config::update(stateDir, [&](json::Value& settings) {
    json::Value kept = json::Value::array();
    for (const auto& e : arrayOfObjects(settings, "remotes")) {
      auto eid = e.find("id");
      // Drops each entry with this id, duplicates included. An entry whose "id" is missing or not
      // a string cannot match and is kept.
      if (!(eid != e.end() && eid->is_string() && eid->get<std::string>() == id)) kept.push_back(e);
    }
    settings["remotes"] = kept;
  });
  if (!updated.ok()) return "couldn't save the settings: " + updated.error().describe();
  if (auto gone = RemoteSecrets::remove(stateDir, id); !gone.ok()) {
    return "couldn't remove the access key: " + gone.error().describe();
  }
  return true;
}

}  // namespace qf::RemoteSetup
