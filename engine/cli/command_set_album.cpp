// set-album and set-destination: the Google Photos album of one import
// source, its files retagged, and its existing uploads placed in the album.
#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/google_access.h"
#include "engine/cli/source_clause.h"
#include "engine/core/file_io.h"
#include "engine/core/state_open.h"
#include "engine/devices/trusted_cameras.h"
#include "engine/devices/trusted_cards.h"
#include "engine/offsite/cloud_albums.h"

namespace qf::cli {
namespace {

// The source's record: "destination" set (album) or removed, legacy "album"
// removed.
void applyDestination(json::Value& entry, const std::optional<std::string>& album) {
  // The legacy key goes in both branches, so a record never holds the old form beside the new one.
  // Both callers pass a JSON object: the folder loop checks is_object first, and the photos record
  // is replaced by an empty object when it is none.
  entry.erase("album");
  if (album) {
    // The whole "destination" is replaced, not merged with what stood there. The album "Trips"
    // gives {"destination": {"service": "gphotos", "album": "Trips"}}.
    entry["destination"] = {{"service", "gphotos"}, {"album", *album}};
  } else {
    entry.erase("destination");
  }
}

// A settings change that was not saved (a settings file at fault is never
// written over): the album stays as it was everywhere.
int notSaved(const ConfigWriteError& error) {
  std::cout << "couldn't save the settings: " << error.describe() << "\n";
  return 1;
}

// The id by which --folder finds a settings entry. A text "id" wins; an entry without one, or with
// an "id" that is no text, goes by the last component of its expanded path, so {"path":
// "/data/Inbox"} is known as "Inbox".
std::string entryId(const json::Value& entry) {
  if (entry.contains("id") && entry["id"].is_string()) return entry["id"].get<std::string>();
  if (entry.contains("path") && entry["path"].is_string()) {
    return fileio::lastComponent(Config::expand(entry["path"].get<std::string>()));
  }
  return "";
}

// Places the ids in the album; the report line's parts.
std::string placeExisting(const Args& args, const Config& config, const World& world,
                          Manifest& manifest, const std::string& album,
                          const std::vector<std::string>& ids, int64_t merged) {
  std::vector<std::string> parts;
  std::string failure;
  // With merged items alone no client is made and no album asked for; only the count below is
  // reported.
  if (!ids.empty()) {
    int64_t placed = 0;
    auto client = makeClient(args, config, world);
    // The client comes first because ensureAlbum works through it. Each failure is kept as text
    // for the report line, so a placement that fails does not undo the settings and tags already
    // saved.
    if (!client.ok()) {
      failure = client.error().describe();
    } else if (auto albumId = CloudSync::ensureAlbum(manifest, *client.value(),
                                                     CloudSync::expandAlbum(album));
               !albumId.ok()) {
      failure = albumId.error().describe();
    } else {
      // Sends at most albumChunk ids a call and stops at the first call that fails. Were the chunk
      // 50, 120 ids would go as 0 to 49, 50 to 99 and 100 to 119; the min keeps the last slice
      // inside the vector.
      for (size_t start = 0; start < ids.size() && failure.empty(); start += CloudSync::albumChunk) {
        std::vector<std::string> chunk(ids.begin() + start,
                                       ids.begin() + std::min(ids.size(), start + CloudSync::albumChunk));
        auto added = client.value()->addToAlbum(albumId.value(), chunk);
        if (added.ok()) {
          // Adds what the call reports, not the chunk's size, so the line can say "placed 48 of
          // 50".
          placed += added.value();
        } else {
          failure = added.error().describe();
        }
      }
    }
    // The count is given only when all the chunks went through; otherwise the failure text takes
    // its place.
    if (failure.empty()) {
      parts.push_back("placed " + std::to_string(placed) + " of " + std::to_string(ids.size()) +
                      " existing upload(s) into the album");
    }
  }
  if (merged >= 1) {
    parts.push_back(std::to_string(merged) +
                    " merged item(s) can't be placed by the API — Re-upload can try");
  }
  std::string line;
  for (const auto& p : parts) line += (line.empty() ? "" : " · ") + p;
  if (!failure.empty()) line += " (placement failed: " + failure + ")";
  return line;
}

}  // namespace

// Works from the settings outward: the source's record is changed first, then its files in the
// manifest, then its uploads. An unknown source or a failed save returns 1 before any file is
// retagged.
int commandSetAlbum(const Args& args) {
  if (auto service = flagValue(args, "--service"); service && *service != "gphotos") {
    std::cout << "only the gphotos service exists today\n";
    return 1;
  }
  const std::string state = stateDir(args);
  // Stays empty for --clear, even when an album word is given too; the steps below read empty as
  // "remove the album".
  std::optional<std::string> album;
  if (!hasFlag(args, "--clear")) {
    auto words = positionals(args);
    if (!words.empty()) album = words[0];
  }
  if (!album && !hasFlag(args, "--clear")) refuse(args[0], "needs <album> or --clear");
  // Shared, not unique, because the closure given to runToEnd at the end keeps its own hold on the
  // manifest.
  std::shared_ptr<Manifest> manifest = StateOpen::commandManifest(state, StateOpen::Use::toWrite);
  Config config = Config::load(state);
  const World world = World::take(config, manifest.get());

  SourceClause source;
  // The sources are tried in this order and the first one given is used: with both --folder and
  // --card, only the folder changes.
  if (auto id = flagValue(args, "--folder")) {
    // Looked up before the update, so an unknown id leaves the settings file unwritten.
    auto folder = watchedFolder(config, *id);
    if (!folder) {
      std::cout << "no watched folder '" << *id << "'\n";
      return 1;
    }
    auto saved = Config::update(state, [&](json::Value& v) {
      json::Value folders = v.contains("folders") && v["folders"].is_array() ? v["folders"]
                                                                             : json::Value::array();
      // Goes through the whole list without stopping, so entries that share the id all receive the
      // same album.
      for (auto& entry : folders) {
        if (entry.is_object() && entryId(entry) == *id) applyDestination(entry, album);
      }
      v["folders"] = folders;
    });
    if (!saved.ok()) return notSaved(saved.error());
    source = folderClause(*id, folder->root);
  } else if (auto key = flagValue(args, "--card")) {
    auto card = Trust::setCardAlbum(state, *key, album);
    if (!card) {
      std::cout << "no trusted card matches '" << *key << "'\n";
      return 1;
    }
    source = cardClause(*key, card->uuid, card->name);
  } else if (auto model = flagValue(args, "--camera")) {
    if (!Trust::setCameraAlbum(state, *model, album)) {
      std::cout << "no trusted camera named '" << *model << "'\n";
      return 1;
    }
    source = cameraClause(*model);
  } else if (hasFlag(args, "--photos")) {
    auto saved = Config::update(state, [&](json::Value& v) {
      json::Value photos =
          v.contains("photos_library") && v["photos_library"].is_object() ? v["photos_library"]
                                                                          : json::Value::object();
      applyDestination(photos, album);
      v["photos_library"] = photos;
    });
    if (!saved.ok()) return notSaved(saved.error());
    source = photosClause();
  } else {
    std::cout << "give --folder ID, --card KEY, or --camera MODEL\n";
    return 1;
  }

  const int64_t counted = ManifestCloud::fileCount(*manifest, source.source);
  (void)ManifestCloud::setSourceAlbum(*manifest, source.source, album);
  std::cout << "album for " << source.label << ": " << album.value_or("cleared") << " (" << counted
            << " file(s) retagged)\n";

  // A cleared album ends here: placeExisting only adds to albums. So does a set one while cloud
  // sync is off or no Google token is present.
  if (!album || !config.cloudSync || !world.googleTokenPresent()) return 0;
  std::vector<std::string> ids;
  int64_t merged = 0;
  for (const auto& path : ManifestCloud::verifiedCloudPaths(*manifest, source.source)) {
    // The media id is what follows the prefix: were ownPrefix "own:", "own:abc" would give "abc".
    // Merged items are only counted, and paths with neither prefix are passed over.
    if (path.starts_with(CloudSync::ownPrefix)) {
      ids.push_back(path.substr(std::string(CloudSync::ownPrefix).size()));
    } else if (path.starts_with(CloudSync::mergedPrefix)) {
      ++merged;
    }
  }
  if (ids.empty() && merged == 0) return 0;
  // Everything is captured by value, so the job does not lean on this function's locals. It
  // returns 0 even when placement failed: the line tells that, and the settings and tags are
  // already in place.
  runToEnd([args, config, world, manifest, album = *album, ids, merged] {
    const std::string line = placeExisting(args, config, world, *manifest, album, ids, merged);
    if (!line.empty()) std::cout << line << "\n";
    return 0;
  });
}

}  // namespace qf::cli
