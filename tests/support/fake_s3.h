// FakeS3: runs the fake object store of tests/fakes/s3 on 127.0.0.1 for one
// test and reads what it stored and saw. The store checks every signature
// with botocore (Debian's python3-botocore); tests skip when it is missing.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "engine/core/json_text.h"
#include "engine/core/remote_secrets.h"
#include "engine/core/remote_spec.h"
#include "engine/offsite/sigv4.h"
#include "engine/platform/url.h"
#include "tests/support/python_peer.h"
#include "tests/support/run_process.h"

namespace qf::testing {

// What the store accepts: its region, buckets, the one key it knows and,
// when set, the most one PUT or part may carry and the least a part but the
// last must hold (otherwise the service's 5 GiB and 5 MiB), and the most
// entries one page of a listing holds (otherwise the service's 1000).
struct FakeS3Options {
  std::string region = "us-east-1";
  std::vector<std::string> buckets = {"photos"};
  std::string accessKey = "AKIDFAKE";
  std::string secret = "fake/secret+key";
  std::optional<std::string> token;
  std::optional<int64_t> maxPutBytes{};
  std::optional<int64_t> minPartBytes{};
  std::optional<int> listPage{};
};

class FakeS3 : public PythonPeer {
 public:
  using Options = FakeS3Options;

  // Whether the fake can run here (the system's Python with botocore).
  static bool available() {
    static const bool ok =
        runProcess({python, "-c", "import botocore.auth"}).status == 0;
    return ok;
  }

  explicit FakeS3(Options o = {}) : options_(std::move(o)) {
    json::Value keys = json::Value::object();
    keys[options_.accessKey]["secret"] = options_.secret;
    if (options_.token) keys[options_.accessKey]["token"] = *options_.token;
    json::Value config = {{"region", options_.region}, {"buckets", options_.buckets},
                          {"keys", keys}};
    if (options_.maxPutBytes) config["max_put_bytes"] = *options_.maxPutBytes;
    if (options_.minPartBytes) config["min_part_bytes"] = *options_.minPartBytes;
    if (options_.listPage) config["list_page"] = *options_.listPage;
    dir_.write("config.json", config.dump());
    start("tests/fakes/s3/fake_s3.py", {"--root", root(), "--config", dir_ / "config.json",
                                        "--port-file", dir_ / "port"});
  }

  const Options& options() const { return options_; }
  std::string root() const { return dir_.path(); }
  // A path-style remote `id` in bucket "photos" of this store, and its keys.
  RemoteSpec remote(const std::string& id) const {
    RemoteSpec s;
    s.id = id;
    s.bucket = "photos";
    s.region = options_.region;
    s.endpoint = endpoint();
    s.pathStyle = true;
    return s;
  }
  RemoteCredentials credentials() const { return {options_.accessKey, options_.secret, options_.token}; }

  // Every request served so far (faults.json: see fake_s3.py), in the order
  // they ended.
  std::vector<json::Value> requests() const { return jsonLines("requests.jsonl"); }
  int peakInFlight() const {
    int peak = 0;
    for (const auto& r : requests()) peak = std::max(peak, r["in_flight"].get<int>());
    return peak;
  }

  // The stored bytes of an object, or nothing.
  std::optional<std::string> object(const std::string& bucket, const std::string& key) const {
    return fileio::readFile(objectPath(bucket, key) + ".data");
  }
  // The checksum an object was stored with (base64), or nothing.
  std::optional<std::string> checksum(const std::string& bucket, const std::string& key) const {
    auto meta = fileio::readFile(objectPath(bucket, key) + ".json");
    if (!meta) return std::nullopt;
    auto v = json::Value::parse(*meta);
    if (!v["sha256"].is_string()) return std::nullopt;
    return v["sha256"].get<std::string>();
  }
  // How many multipart uploads were started and neither completed nor
  // aborted, and how many parts they hold.
  std::pair<int, int> openUploads() const {
    std::pair<int, int> out{0, 0};
    const std::string folder = dir_.path() + "/uploads";
    if (DIR* d = ::opendir(folder.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        ++out.first;
        if (DIR* u = ::opendir((folder + "/" + e->d_name).c_str())) {
          while (dirent* p = ::readdir(u)) out.second += std::string_view(p->d_name).ends_with(".data");
          ::closedir(u);
        }
      }
      ::closedir(d);
    }
    return out;
  }
  // The open uploads' ids, each with its key.
  std::vector<std::pair<std::string, std::string>> openUploadKeys() const {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string folder = dir_.path() + "/uploads";
    if (DIR* d = ::opendir(folder.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const auto text = fileio::readFile(folder + "/" + e->d_name + "/upload.json");
        out.emplace_back(e->d_name, json::parse(text.value_or("{}")).value("key", ""));
      }
      ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Opens an upload of `key` in bucket "photos" as another client would,
  // begun `ageSeconds` ago; gives its id.
  std::string addOpenUpload(const std::string& key, double ageSeconds) const {
    static int made = 0;
    ++made;
    char id[40];
    std::snprintf(id, sizeof id, "%08x%08xfeed%016x", static_cast<unsigned>(::getpid()),
                  static_cast<unsigned>(made), static_cast<unsigned>(made * 7919));
    const double started = std::chrono::duration<double>(
                               std::chrono::system_clock::now().time_since_epoch()).count() - ageSeconds;
    const json::Value upload = {{"bucket", "photos"}, {"key", key}, {"algorithm", "SHA256"},
                                {"meta", json::Value::object()}, {"initiated", started}};
    fileio::makeDirs(dir_ / ("uploads/" + std::string(id)));
    dir_.write("uploads/" + std::string(id) + "/upload.json", upload.dump());
    return id;
  }
  // Waits until the store holds a part back (the fault "hold_parts_after")
  // and has answered `answered` parts; false after a minute.
  bool awaitHeldAfter(int answered) const {
    for (int i = 0; i < 1200; ++i) {
      if (fileio::exists(dir_ / "holding")) {
        int n = 0;
        for (const auto& r : requests()) n += r["part"].is_number() && r["status"] == 200;
        if (n >= answered) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Once the faults hold no more parts: waits until every part the store
  // held is in its log, as a held part is logged only when it is let go;
  // false after a minute.
  bool awaitHeldLogged() const {
    for (int i = 0; i < 1200; ++i) {
      const std::string holding = fileio::readFile(dir_ / "holding").value_or("");
      const auto held = std::count(holding.begin(), holding.end(), '\n');
      long logged = 0;
      for (const auto& r : requests()) logged += r["status"] == "held";
      if (logged >= held) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The path of a file the store keeps an object's bytes in, to compare
  // large objects without reading them into memory.
  std::string objectFile(const std::string& bucket, const std::string& key) const {
    return objectPath(bucket, key) + ".data";
  }
  // The x-amz-meta-* headers an object was stored with (names lower-cased).
  json::Value metadata(const std::string& bucket, const std::string& key) const {
    auto meta = fileio::readFile(objectPath(bucket, key) + ".json");
    if (!meta) return json::Value::object();
    return json::Value::parse(*meta).value("meta", json::Value::object());
  }

  // The keys of a bucket's objects, sorted.
  std::vector<std::string> keys(const std::string& bucket) const {
    std::vector<std::string> out;
    const std::string folder = dir_.path() + "/objects/" + bucket;
    if (DIR* d = ::opendir(folder.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.starts_with("o_") && name.ends_with(".data")) {
          out.push_back(decode(name.substr(2, name.size() - 7)));
        } else if (name.starts_with("h_") && name.ends_with(".data")) {
          const auto meta = fileio::readFile(folder + "/" + name.substr(0, name.size() - 5) + ".json");
          out.push_back(json::parse(meta.value_or("{}")).value("key", ""));
        }
      }
      ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  static std::string decode(const std::string& s) {
    return url::percentDecode(s, false).value_or(s);
  }
  // Where fake_s3.py keeps an object: by its percent-encoded key, or by the
  // key's SHA-256 when that name would be too long.
  std::string objectPath(const std::string& bucket, const std::string& key) const {
    std::string name = "o_" + SigV4::uriEncode(key, true);
    if (name.size() + 5 > 255) {
      HashingWriter hash;
      hash.update(key.data(), key.size());
      name = "h_" + hash.finishHex();
    }
    return dir_.path() + "/objects/" + bucket + "/" + name;
  }

  Options options_;
};

}  // namespace qf::testing
