/*
 * Keeps the list of unfinished uploads in one JSON file, with no copy in memory. The lookups parse
 * the whole file and filter the result. begin, addPart and forget each pass an edit to change,
 * which takes the lock, reads the file afresh, applies the edit and replaces the file. begin
 * matches by remote, bucket and key, the other two by upload id, so begin has to come before
 * addPart.
 */
#include "engine/offsite/started_uploads.h"

#include <algorithm>
#include <cstdio>

#include "engine/core/file_io.h"
#include "engine/core/file_lock.h"
#include "engine/core/json_file.h"
#include "engine/core/json_text.h"

namespace qf {
namespace {

json::Value toJson(const StartedUploads::Upload& u) {
  json::Value parts = json::Value::array();
  for (const auto& p : u.parts) {
    parts.push_back({{"number", p.number}, {"size", p.size}, {"sha256", p.sha256}, {"etag", p.etag}});
  }
  return {{"remote", u.remote},     {"bucket", u.bucket},       {"key", u.key},
          {"upload_id", u.uploadId}, {"quick_key", u.quickKey}, {"size", u.size},
          {"sha256", u.sha256},     {"part_size", u.partSize},  {"started_at", u.startedAt},
          {"parts", parts}};
}

// One kept upload; nothing for an entry of another shape.
std::optional<StartedUploads::Upload> fromJson(const json::Value& v) {
  try {
    // The values are given by position and must follow the order of Upload's fields; two swapped
    // strings would still compile. A missing field or wrong type throws, also inside a part, and
    // then the whole entry is dropped.
    StartedUploads::Upload u{v.at("remote").get<std::string>(),    v.at("bucket").get<std::string>(),
                             v.at("key").get<std::string>(),       v.at("upload_id").get<std::string>(),
                             v.at("quick_key").get<std::string>(), v.at("size").get<int64_t>(),
                             v.at("sha256").get<std::string>(),    v.at("part_size").get<int64_t>(),
                             v.at("started_at").get<std::string>(), {}};
    for (const auto& p : v.at("parts")) {
      u.parts.push_back({p.at("number").get<int>(), p.at("size").get<int64_t>(),
                         p.at("sha256").get<std::string>(), p.at("etag").get<std::string>()});
    }
    return u;
  } catch (const json::Value::exception&) {
    return std::nullopt;
  }
}

}  // namespace

StartedUploads::StartedUploads(const std::string& folder)
    : path_(fileio::join(folder, fileName)) {}

std::vector<StartedUploads::Upload> StartedUploads::read() const {
  auto doc = JsonFile::read(path_);
  std::optional<std::string> damage;
  std::vector<Upload> out;
  if (!doc.ok()) {
    damage = doc.error().reason;
  } else if (doc.value()) {
    const json::Value& v = *doc.value();
    const auto uploads = v.is_object() ? v.find("uploads") : v.end();
    // The order of the tests matters: uploads is dereferenced only once v is known to be an object
    // that has the key.
    if (!v.is_object() || uploads == v.end() || !uploads->is_array()) {
      damage = "not a JSON object with a list of uploads";
    } else {
      for (const auto& entry : *uploads) {
        // A rejected entry is left out without a warning, and since change writes back what read
        // gave, the next change removes it from the file.
        if (auto u = fromJson(entry)) out.push_back(std::move(*u));
      }
    }
  }
  // The flag is exchanged only when there is damage, so a good read does not use up this object's
  // one warning.
  if (damage && !warned_.exchange(true)) {
    const std::string line = "WARNING " + JsonFile::damagedLine(path_, {*damage}) +
                             "; the uploads it kept are started again\n";
    std::fputs(line.c_str(), stderr);
  }
  return out;
}

std::vector<StartedUploads::Upload> StartedUploads::of(const std::string& remote,
                                                       const std::string& bucket) const {
  std::vector<Upload> out = read();
  std::erase_if(out, [&](const Upload& u) { return u.remote != remote || u.bucket != bucket; });
  return out;
}

std::optional<StartedUploads::Upload> StartedUploads::find(const std::string& remote,
                                                           const std::string& bucket,
                                                           const std::string& key) const {
  for (Upload& u : of(remote, bucket)) {
    if (u.key == key) return std::move(u);
  }
  return std::nullopt;
}

Status<std::string> StartedUploads::change(const std::function<void(std::vector<Upload>&)>& edit) {
  const std::string folder = fileio::parentPath(path_);
  // Held until return, so that no other change comes between the read and the write and gets lost.
  // The lock has a file of its own because each write replaces the one at path_.
  const fileio::UniqueFd lock(FileLock::await(fileio::join(folder, ".offsite-uploads.json.lock")));
  std::vector<Upload> uploads = read();
  edit(uploads);
  json::Value list = json::Value::array();
  for (const auto& u : uploads) list.push_back(toJson(u));
  auto written = fileio::replaceFile(path_, json::compact({{"uploads", list}}), true, 0600);
  if (!written.ok()) return "couldn't write " + path_ + ": " + written.error().describe();
  return Done{};
}

Status<std::string> StartedUploads::begin(const Upload& upload) {
  return change([&](std::vector<Upload>& uploads) {
    std::erase_if(uploads, [&](const Upload& u) {
      return u.remote == upload.remote && u.bucket == upload.bucket && u.key == upload.key;
    });
    uploads.push_back(upload);
  });
}

Status<std::string> StartedUploads::addPart(const std::string& uploadId, const Part& part) {
  return change([&](std::vector<Upload>& uploads) {
    for (Upload& u : uploads) {
      if (u.uploadId != uploadId) continue;
      // Erasing comes first because it would invalidate the position found next. The part then
      // goes before the first higher number: 3 added to 1, 2, 4 lands before 4.
      std::erase_if(u.parts, [&](const Part& p) { return p.number == part.number; });
      const auto at = std::find_if(u.parts.begin(), u.parts.end(),
                                   [&](const Part& p) { return p.number > part.number; });
      u.parts.insert(at, part);
    }
  });
}

// An unknown id leaves the list as it was, but the file is still rewritten.
Status<std::string> StartedUploads::forget(const std::string& uploadId) {
  return change([&](std::vector<Upload>& uploads) {
    std::erase_if(uploads, [&](const Upload& u) { return u.uploadId == uploadId; });
  });
}

}  // namespace qf
