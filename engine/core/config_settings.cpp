/*
 * Fills a Config from a parsed settings object, key by key, and carries on past values it cannot
 * use. One Reader serves the whole pass: its helpers check a member's type, hand back the value or
 * nothing, and keep the first fault. The order of the reads in readSettings therefore decides
 * which fault is reported. Lists of objects go through an entry function that builds one item or
 * drops it.
 */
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

// Completes the phrase "is ..., not an integer" in a fault's reason. Signed and unsigned integers
// share one wording, while 2.5 and 1e3 are both stored as floats and share another.
std::string kindOf(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null:
      return "null";
    case json::Value::value_t::boolean:
      return "a boolean";
    case json::Value::value_t::string:
      return "a string";
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned:
      return "an integer";
    case json::Value::value_t::number_float:
      return "a number with a fraction or an exponent";
    case json::Value::value_t::object:
      return "an object";
    case json::Value::value_t::array:
      return "an array";
    default:
      return "another kind of value";
  }
}

// These two build a fault's location: element("mirrors", 0) gives "mirrors[0]", and child of that
// with "id" gives "mirrors[0].id".
std::string child(const std::string& at, const char* key) { return at + "." + key; }
std::string element(const std::string& at, size_t i) { return at + "[" + std::to_string(i) + "]"; }

bool isString(const json::Value& v) { return v.is_string(); }
bool isObject(const json::Value& v) { return v.is_object(); }
bool isBoolean(const json::Value& v) { return v.is_boolean(); }

// Reads members by their expected type and remembers the first one that has
// another: that member then reads as missing, as it always has.
class Reader {
 public:
  std::optional<MemberFault> first;

  void fault(const std::string& at, const std::string& reason) {
    if (!first) first = MemberFault{at, reason};
  }

  // The member when `ok` holds for it; nullptr when it is missing or (a
  // fault) of another type than `expected`.
  template <class Ok>
  const json::Value* typed(const json::Value& obj, const char* key, const std::string& at, Ok ok,
                           const char* expected) {
    // A member written as JSON null is present, so unlike a missing one it fails `ok` and counts
    // as a fault.
    const json::Value* v = member(obj, key);
    if (v && !ok(*v)) {
      fault(at, "is " + kindOf(*v) + ", not " + expected);
      return nullptr;
    }
    return v;
  }

  // Leaves `field` alone when there is nothing to read, so the value it held before the call is
  // the default. The same goes for text().
  void boolean(const json::Value& obj, const char* key, const std::string& at, bool& field) {
    if (const json::Value* v = typed(obj, key, at, isBoolean, "a boolean")) field = v->get<bool>();
  }

  void text(const json::Value& obj, const char* key, const std::string& at, std::string& field) {
    if (const json::Value* v = typed(obj, key, at, isString, "a string")) field = v->get<std::string>();
  }

  // Integers written as such; a value beyond the signed 64-bit range, or a
  // number with a fraction or exponent, is another type.
  std::optional<int64_t> integer(const json::Value& obj, const char* key, const std::string& at) {
    const json::Value* v = typed(obj, key, at, [](const json::Value& x) { return x.is_number_integer(); },
                                 "an integer");
    if (!v) return std::nullopt;
    // Non-negative integers are parsed as unsigned, so 18446744073709551615 gets this far; without
    // the range check the cast would turn it into -1.
    if (v->is_number_unsigned()) {
      auto u = v->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        fault(at, "is too large for an integer");
        return std::nullopt;
      }
      return static_cast<int64_t>(u);
    }
    return v->get<int64_t>();
  }

  // An array whose every element satisfies `ok`; nullptr otherwise, with the
  // array or its first other element at fault.
  template <class Ok>
  const json::Value* arrayOf(const json::Value& obj, const char* key, const std::string& at, Ok ok,
                             const char* elementKind, const char* arrayKind) {
    const json::Value* v = member(obj, key);
    if (!v) return nullptr;
    if (!v->is_array()) {
      fault(at, "is " + kindOf(*v) + ", not " + arrayKind);
      return nullptr;
    }
    // One bad element rejects the whole array: ["jpg",1] under "cloud_extensions" gives nullptr
    // and a fault at "cloud_extensions[1]".
    for (size_t i = 0; i < v->size(); ++i) {
      if (!ok((*v)[i])) {
        fault(element(at, i), "is " + kindOf((*v)[i]) + ", not " + elementKind);
        return nullptr;
      }
    }
    return v;
  }

  const json::Value* objects(const json::Value& obj, const char* key, const std::string& at) {
    return arrayOf(obj, key, at, isObject, "an object", "an array of objects");
  }
  const json::Value* texts(const json::Value& obj, const char* key, const std::string& at) {
    return arrayOf(obj, key, at, isString, "a string", "an array of strings");
  }

  // A normalised extension list; nothing when missing or at fault.
  std::optional<std::set<std::string>> extensions(const json::Value& obj, const char* key,
                                                  const std::string& at) {
    const json::Value* v = texts(obj, key, at);
    // Nothing and an empty set are different results: an empty array passes this test and goes on
    // to be parsed.
    if (!v) return std::nullopt;
    return ExtensionList::parse(*v);
  }

  // A string member an entry cannot do without; nullptr (and a fault) when it
  // is missing, of another type or, with `nonEmpty`, empty.
  const json::Value* needed(const json::Value& obj, const char* key, const std::string& at,
                            bool nonEmpty) {
    const json::Value* v = typed(obj, key, at, isString, "a string");
    // typed() returns nullptr both for a missing member and for a wrong type, but records a fault
    // only for the latter. The second lookup singles out the missing case.
    if (!member(obj, key)) fault(at, "is missing");
    if (v && nonEmpty && v->get_ref<const std::string&>().empty()) {
      fault(at, "is empty");
      return nullptr;
    }
    return v;
  }
};

// Without a usable id or path the entry is dropped. A fault in "extensions" or "required" is
// recorded, but the mirror is kept with that member at its default. Empty strings pass for both id
// and path.
std::optional<MirrorSpec> mirrorEntry(Reader& r, const json::Value& entry, const std::string& at) {
  const json::Value* id = r.needed(entry, "id", child(at, "id"), false);
  const json::Value* path = r.needed(entry, "path", child(at, "path"), false);
  if (!id || !path) return std::nullopt;
  MirrorSpec m;
  m.id = id->get<std::string>();
  m.root = Config::expand(path->get<std::string>());
  m.extensions = r.extensions(entry, "extensions", child(at, "extensions"));
  r.boolean(entry, "required", child(at, "required"), m.required);
  return m;
}

// The members of a remote entry have the types remote_spec.h gives them;
// RemoteSpec::parse reads the entry.
std::optional<RemoteSpec> remoteEntry(Reader& r, const json::Value& entry, const std::string& at) {
  // The checks down to the parse are made for their faults alone, and their results are discarded.
  // Whether the entry is kept is up to RemoteSpec::parse.
  for (const char* key : {"id", "bucket", "region"}) (void)r.needed(entry, key, child(at, key), true);
  for (const char* key : {"kind", "prefix", "endpoint"})
    (void)r.typed(entry, key, child(at, key), isString, "a string");
  for (const char* key : {"path_style", "required"})
    (void)r.typed(entry, key, child(at, key), isBoolean, "a boolean");
  (void)r.extensions(entry, "extensions", child(at, "extensions"));
  return RemoteSpec::parse(entry);
}

std::optional<FolderSource> folderEntry(Reader& r, const json::Value& entry, const std::string& at) {
  // Unlike a mirror's path, an empty one is a fault here and drops the entry.
  const json::Value* path = r.needed(entry, "path", child(at, "path"), true);
  if (!path) return std::nullopt;
  FolderSource f;
  f.root = Config::expand(path->get<std::string>());
  // The default id must be set before the "id" member is read, since text() overwrites it only
  // when a string is given. It is taken from the expanded path, so "~/Inbox/" gives "Inbox".
  f.id = fileio::lastComponent(f.root);
  r.text(entry, "id", child(at, "id"), f.id);
  r.text(entry, "date_from", child(at, "date_from"), f.dateFrom);
  // The Reader is not passed on, so the album members cannot raise a fault.
  f.album = sourceAlbum(entry);
  return f;
}

// A top-level extension list; empty when missing or at fault.
std::set<std::string> extensionSet(Reader& r, const json::Value& s, const char* key) {
  return r.extensions(s, key, key).value_or(std::set<std::string>{});
}

// Appends what `read` makes of each element to `into`. objects() has already rejected a list with
// any other kind of element, so `read` is only given objects.
template <class T, class Read>
void entries(Reader& r, const json::Value& s, const char* key, std::vector<T>& into, Read read) {
  const json::Value* list = r.objects(s, key, key);
  if (!list) return;
  for (size_t i = 0; i < list->size(); ++i) {
    // The location uses the position in the settings, which differs from the position in `into`
    // once an entry has been dropped.
    if (auto item = read(r, (*list)[i], element(key, i))) into.push_back(std::move(*item));
  }
}

}  // namespace

// Lists and skip folders are added to what `c` already holds, so a second call on the same Config
// would add the entries again.
std::optional<MemberFault> readSettings(Config& c, const json::Value& s) {
  Reader r;
  (void)r.typed(s, "archive", "archive", isString, "a string");
  entries(r, s, "mirrors", c.mirrors, mirrorEntry);
  entries(r, s, "remotes", c.remotes, remoteEntry);
  // Taken as written, zero and negative numbers included; no range applies at this point.
  if (auto n = r.integer(s, "required_copies", "required_copies")) c.requiredCopies = *n;
  r.boolean(s, "cloud_sync", "cloud_sync", c.cloudSync);
  c.cloudExtensions = extensionSet(r, s, "cloud_extensions");
  r.boolean(s, "cloud_auto", "cloud_auto", c.cloudAuto);
  if (auto n = r.integer(s, "cloud_workers", "cloud_workers")) c.cloudWorkers = *n;
  if (auto* list = r.texts(s, "cloud_albums", "cloud_albums")) {
    // Order and duplicates are kept, unlike the skip folders below, which go into a set.
    for (const auto& album : *list) c.cloudAlbums.push_back(album.get<std::string>());
  }
  // If this is not an object, the whole block is skipped and both fields keep their values.
  if (const json::Value* photos = r.typed(s, "photos_library", "photos_library", isObject, "an object")) {
    r.boolean(*photos, "enabled", "photos_library.enabled", c.photosLibraryEnabled);
    c.photosLibraryAlbum = sourceAlbum(*photos);
  }
  r.text(s, "auto_import", "auto_import", c.autoImport);
  r.text(s, "auto_camera_import", "auto_camera_import", c.autoCameraImport);
  r.boolean(s, "eject_after_import", "eject_after_import", c.ejectAfterImport);
  r.boolean(s, "delete_from_camera_after_import", "delete_from_camera_after_import",
            c.deleteFromCameraAfterImport);
  r.boolean(s, "delete_from_card_after_import", "delete_from_card_after_import",
            c.deleteFromCardAfterImport);
  r.boolean(s, "notify", "notify", c.notify);
  // Starts from the current mode so that a missing key changes nothing. Any string but the exact
  // "staging" then becomes "library" without a fault, "Staging" included.
  std::string mode = c.archiveMode;
  r.text(s, "archive_mode", "archive_mode", mode);
  c.archiveMode = mode == "staging" ? "staging" : "library";
  // A negative number becomes 0, so -5 gives 0 and 7 stays 7.
  if (auto n = r.integer(s, "trash_days", "trash_days")) c.trashDays = *n < 0 ? 0 : *n;
  c.extraExtensions = extensionSet(r, s, "extra_extensions");
  c.ignoreExtensions = extensionSet(r, s, "ignore_extensions");
  if (auto* list = r.texts(s, "extra_skip_dirs", "extra_skip_dirs")) {
    for (const auto& name : *list) c.extraSkipDirs.insert(name.get<std::string>());
  }
  entries(r, s, "folders", c.folders, folderEntry);
  return r.first;
}

// Runs the full read on a throwaway Config, so that checking and loading cannot disagree about
// what is at fault.
std::optional<MemberFault> firstFault(const json::Value& settings) {
  Config scratch("");
  return readSettings(scratch, settings);
}

}  // namespace qf::config_detail
