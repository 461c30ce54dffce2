#include "engine/core/config_settings.h"

#include <cstdint>
#include <limits>

#include "engine/core/extension_list.h"
#include "engine/core/file_io.h"
#include "engine/core/source_route.h"

namespace qf::config_detail {
namespace {

// The member `key` of `obj`, or nullptr when it is missing.
const json::Value* member(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

void readBool(const json::Value& obj, const char* key, bool& field) {
  const json::Value* v = member(obj, key);
  if (v && v->is_boolean()) field = v->get<bool>();
}

void readText(const json::Value& obj, const char* key, std::string& field) {
  const json::Value* v = member(obj, key);
  if (v && v->is_string()) field = v->get<std::string>();
}

// Integers written as such; a value beyond the signed 64-bit range, or a
// number with a fraction or exponent, is another type.
std::optional<int64_t> integer(const json::Value* v) {
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  return v->get<int64_t>();
}

// An array whose every element satisfies `ok`; nullptr otherwise.
template <class Pred>
const json::Value* arrayOf(const json::Value& obj, const char* key, Pred ok) {
  const json::Value* v = member(obj, key);
  if (!v || !v->is_array()) return nullptr;
  for (const auto& item : *v) {
    if (!ok(item)) return nullptr;
  }
  return v;
}

bool isString(const json::Value& v) { return v.is_string(); }
bool isObject(const json::Value& v) { return v.is_object(); }

std::set<std::string> extensionSet(const json::Value& obj, const char* key) {
  const json::Value* v = member(obj, key);
  if (!v) return {};
  return ExtensionList::parse(*v).value_or(std::set<std::string>{});
}

std::optional<MirrorSpec> mirrorEntry(const json::Value& entry) {
  const json::Value* id = member(entry, "id");
  const json::Value* path = member(entry, "path");
  if (!id || !id->is_string() || !path || !path->is_string()) return std::nullopt;
  MirrorSpec m;
  m.id = id->get<std::string>();
  m.root = Config::expand(path->get<std::string>());
  if (const json::Value* exts = member(entry, "extensions")) m.extensions = ExtensionList::parse(*exts);
  readBool(entry, "required", m.required);
  return m;
}

std::optional<FolderSource> folderEntry(const json::Value& entry) {
  const json::Value* path = member(entry, "path");
  if (!path || !path->is_string() || path->get_ref<const std::string&>().empty()) return std::nullopt;
  FolderSource f;
  f.root = Config::expand(path->get<std::string>());
  const json::Value* id = member(entry, "id");
  f.id = id && id->is_string() ? id->get<std::string>() : fileio::lastComponent(f.root);
  readText(entry, "date_from", f.dateFrom);
  f.album = sourceAlbum(entry);
  return f;
}

}  // namespace

void readSettings(Config& c, const json::Value& s) {
  if (auto* list = arrayOf(s, "mirrors", isObject)) {
    for (const auto& entry : *list) {
      if (auto m = mirrorEntry(entry)) c.mirrors.push_back(std::move(*m));
    }
  }
  if (auto* list = arrayOf(s, "remotes", isObject)) {
    for (const auto& entry : *list) {
      if (auto r = RemoteSpec::parse(entry)) c.remotes.push_back(std::move(*r));
    }
  }
  if (auto n = integer(member(s, "required_copies"))) c.requiredCopies = *n;
  readBool(s, "cloud_sync", c.cloudSync);
  c.cloudExtensions = extensionSet(s, "cloud_extensions");
  readBool(s, "cloud_auto", c.cloudAuto);
  if (auto n = integer(member(s, "cloud_workers"))) c.cloudWorkers = *n;
  if (auto* list = arrayOf(s, "cloud_albums", isString)) {
    for (const auto& album : *list) c.cloudAlbums.push_back(album.get<std::string>());
  }
  if (const json::Value* photos = member(s, "photos_library"); photos && photos->is_object()) {
    readBool(*photos, "enabled", c.photosLibraryEnabled);
    c.photosLibraryAlbum = sourceAlbum(*photos);
  }
  readText(s, "auto_import", c.autoImport);
  readText(s, "auto_camera_import", c.autoCameraImport);
  readBool(s, "eject_after_import", c.ejectAfterImport);
  readBool(s, "delete_from_camera_after_import", c.deleteFromCameraAfterImport);
  readBool(s, "delete_from_card_after_import", c.deleteFromCardAfterImport);
  readBool(s, "notify", c.notify);
  if (const json::Value* mode = member(s, "archive_mode"); mode && mode->is_string()) {
    c.archiveMode = mode->get<std::string>() == "staging" ? "staging" : "library";
  }
  if (auto n = integer(member(s, "trash_days"))) c.trashDays = *n < 0 ? 0 : *n;
  c.extraExtensions = extensionSet(s, "extra_extensions");
  c.ignoreExtensions = extensionSet(s, "ignore_extensions");
  if (auto* list = arrayOf(s, "extra_skip_dirs", isString)) {
    for (const auto& name : *list) c.extraSkipDirs.insert(name.get<std::string>());
  }
  if (auto* list = arrayOf(s, "folders", isObject)) {
    for (const auto& entry : *list) {
      if (auto f = folderEntry(entry)) c.folders.push_back(std::move(*f));
    }
  }
}

}  // namespace qf::config_detail
