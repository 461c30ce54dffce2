// The status document's sources: mounted cards, watched folders and the photo
// library.
#include <set>

#include "engine/core/file_io.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/source_route.h"
#include "engine/devices/disk_info.h"
#include "engine/devices/photos_library_source.h"
#include "engine/devices/trusted_cards.h"
#include "engine/protection/attention.h"
#include "engine/protection/card_verdict.h"
#include "engine/protection/status_sections.h"

namespace qf::StatusSections {
namespace {

// The last path component, as a file URL gives it ("/a/b/" -> "b").
std::string lastComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  // Trailing slashes are gone by now, except for "/" itself, which is returned whole instead of as
  // an empty name. "/a/b/" has become "/a/b", its last slash is at 2, and "b" is returned. A path
  // without a slash comes back unchanged.
  if (slash == std::string::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

}  // namespace

// The same rows serve sources that are not cameras: watched folders count under "folder:" plus
// their id, and the photo library under its own model name.
int64_t seenCount(const Manifest& manifest, const std::string& camera) {
  return ManifestLookups::cameraFilesSeen(manifest, camera);
}

// The trusted list is read once, before the loop, so all cards are judged against the same list.
json::Value mountedCards(const Manifest& manifest, const Config& config, const World& world,
                         const std::string& stateDir) {
  const auto trusted = Trust::cards(stateDir);
  json::Value out = json::Value::array();
  for (const auto& path : Trust::findCards()) {
    const std::string name = fileio::lastComponent(path);
    const auto uuid = DiskInfo::volumeUUID(path);
    // A volume without a UUID is identified by its name, both for trust and for the verdict's key.
    // The trust answer is not passed to the verdict, so an untrusted card gets a "safety" as well.
    out.push_back(
        {{"path", path},
         {"name", name},
         {"uuid", orNull(uuid)},
         {"trusted", Trust::trustedEntry(trusted, uuid, name).has_value()},
         {"safety", CardVerdict::forStatus(manifest, config, world, CardVerdict::cardKey(uuid, name), path)}});
  }
  return out;
}

json::Value awayCards(const Manifest& manifest, const Config& config, const World& world,
                      const std::string& stateDir, const json::Value& mounted, json::Value& attention) {
  // Rebuilds each mounted card's key from its JSON with the same cardKey that mountedCards used. A
  // null uuid must turn back into nothing, so that the key falls back to the name; otherwise a
  // card in the reader would also be listed as away.
  std::set<std::string> here;
  for (const auto& card : mounted) {
    const auto uuid = card.find("uuid");
    here.insert(CardVerdict::cardKey(uuid != card.end() && uuid->is_string() ? std::optional(uuid->get<std::string>())
                                                                           : std::nullopt,
                                     card.value("name", "")));
  }
  const auto trusted = Trust::cards(stateDir);
  // An entry with the right UUID but no name is passed over, and the search goes on to later
  // entries.
  const auto nameOf = [&trusted](const std::string& uuid) -> std::optional<std::string> {
    for (const auto& entry : trusted)
      if (entry.uuid == uuid && entry.name) return entry.name;
    return std::nullopt;
  };
  json::Value out = json::Value::array();
  // Counts the errors at the front of the list, which is where the new ones go. With error, error,
  // warning it stops at 2: the first card is inserted at 2, the second at 3, and the warning moves
  // to 4. This expects errors to come before other severities.
  size_t errors = 0;
  while (errors < attention.size() && attention[errors].value("severity", "") == "error") ++errors;
  for (const auto& card : CardVerdict::standing(manifest, config, world, here, nameOf)) {
    // Tests for a prefix: a key such as "name:CARD1" stands for a card without a UUID and gives a
    // null "uuid". Any other key is the UUID itself.
    const bool named = card.key.rfind("name:", 0) == 0;
    out.push_back({{"name", card.name}, {"uuid", named ? json::Value(nullptr) : json::Value(card.key)},
                   {"safety", card.safety}});
    const AttentionItem item{"error", "card_not_safe",
                             "Card '" + card.name + "' is not safe to format: " +
                                 CardVerdict::standingWords(card.safety).value_or("") +
                                 " \xE2\x80\x94 keep it, and insert it again so Quietframe can read it"};
    attention.insert(attention.begin() + static_cast<std::ptrdiff_t>(errors++), item.json());
  }
  return out;
}

// Entries come from the file, while "connected" and "excluded" come from the loaded config. An
// entry in the file that the config does not report as connected is still listed.
json::Value watchedFolders(const Manifest& manifest, const Config& config,
                           const std::string& stateDir) {
  json::Value out = json::Value::array();
  auto text = fileio::readFile(fileio::join(stateDir, Config::fileName));
  if (!text) return out;
  const json::Value file = json::parse(*text);
  if (file.is_discarded() || !file.is_object()) return out;
  auto folders = file.find("folders");
  if (folders == file.end() || !folders->is_array()) return out;
  // Checked for the whole array before anything is built: a single entry that is not an object, as
  // in [{...}, 5], gives an empty array, not a partial list.
  for (const auto& entry : *folders) {
    if (!entry.is_object()) return json::Value::array();
  }

  std::set<std::string> connected;
  for (const auto& f : config.connectedFolders()) connected.insert(f.id);

  for (const auto& entry : *folders) {
    // A value of the wrong type counts as missing, so each caller's fallback covers both cases.
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    const std::string path = text("path").value_or("");
    const std::string expanded = Config::expand(path);
    // Without an id the folder's own name serves: an expanded path ending in "/Photos/" gives
    // "Photos". This id has to match the one in connectedFolders and the one behind the "folder:"
    // rows, or the folder shows as not connected with nothing seen.
    const std::string id = text("id").value_or(lastComponent(expanded));
    const SourceRoute route = sourceRoute(entry);
    // "path" stays as written in the file, while the exclusion test needs the expanded form. The
    // outer "album" is filled only for the "gphotos" service; "destination" carries the route's
    // album for whichever service it names.
    out.push_back({{"id", id},
                   {"path", path},
                   {"connected", connected.count(id) > 0},
                   {"excluded", config.folderExcluded(expanded)},
                   {"date_from", text("date_from").value_or("capture")},
                   {"album", route.service == "gphotos" ? orNull(route.album) : nullptr},
                   {"destination", {{"service", route.service}, {"album", orNull(route.album)}}},
                   {"seen", seenCount(manifest, "folder:" + id)}});
  }
  return out;
}

// The count is reported even when the library is switched off, so "seen" can be above zero while
// "enabled" is false.
json::Value photosLibrary(const Manifest& manifest, const Config& config) {
  return {{"enabled", config.photosLibraryEnabled},
          {"album", orNull(config.photosLibraryAlbum)},
          {"seen", seenCount(manifest, PhotosLibrarySource::kModel)}};
}

}  // namespace qf::StatusSections
