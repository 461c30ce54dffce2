// reupload: forgets the Google Photos copies of chosen files and uploads
// them again.
#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/google_access.h"
#include "engine/cli/source_clause.h"
#include "engine/core/byte_source.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/state_open.h"
#include "engine/devices/trusted_cards.h"
#include "engine/offsite/cloud_sync.h"

namespace qf::cli {
namespace {

constexpr size_t deleteChunk = 500;

// The files chosen for upload, with the words that name them in the printed lines.
struct Target {
  std::vector<ManifestLookups::ArchivedFile> rows;
  std::string label;
};

// The target rows, or the status to end with after a printed line.
std::variant<Target, int> chooseTarget(const Args& args, const std::string& state,
                                       const Config& config, const Manifest& manifest) {
  // A selection wins over --all and the source flags. Keys the manifest has no archived file for
  // are dropped without a message, so fewer rows than keys can come back, or none.
  if (auto keys = selectedKeys(args, std::cin)) {
    Target t{{}, "the selection"};
    for (const auto& key : *keys) {
      if (auto file = ManifestLookups::archivedFile(manifest, key)) t.rows.push_back(std::move(*file));
    }
    return t;
  }
  if (hasFlag(args, "--all")) {
    return Target{ManifestLookups::archivedFiles(manifest), "everything"};
  }
  // The first flag present in the order --folder, --card, --camera, --photos decides, and the
  // others are ignored. A folder or card that isn't found ends the command instead of trying the
  // next flag.
  std::optional<SourceClause> source;
  if (auto id = flagValue(args, "--folder")) {
    auto folder = watchedFolder(config, *id);
    if (!folder) {
      std::cout << "no watched folder '" << *id << "'\n";
      return 1;
    }
    source = folderClause(*id, folder->root);
  } else if (auto key = flagValue(args, "--card")) {
    for (const auto& card : Trust::cards(state)) {
      // The key may be the card's uuid or its name; the first card that matches either is taken.
      if (card.uuid == *key || card.name == *key) {
        source = cardClause(*key, card.uuid, card.name);
        break;
      }
    }
    if (!source) {
      std::cout << "no trusted card matches '" << *key << "'\n";
      return 1;
    }
  } else if (auto model = flagValue(args, "--camera")) {
    source = cameraClause(*model);
  } else if (hasFlag(args, "--photos")) {
    source = photosClause();
  } else {
    std::cout << "no matching source — give --folder ID, --card KEY, --camera MODEL, or --all\n";
    return 1;
  }
  // source is set here, because each branch that leaves it empty has returned.
  return Target{ManifestCloud::archivedFiles(manifest, source->source), source->label};
}

}  // namespace

// Chooses the rows, keeps those that can go up again now, deletes their gphotos copy rows and
// uploads exactly these files. A file whose bytes are on no connected drive is only counted and
// keeps its copy row, so the manifest doesn't forget a copy that can't be replaced yet.
int commandReupload(const Args& args) {
  const std::string state = stateDir(args);
  const auto settings = StateOpen::settings(state);
  if (!settings) return 1;
  Config config = *settings;
  std::shared_ptr<Manifest> manifest = StateOpen::commandManifest(state, StateOpen::Use::toWrite);
  const World world = World::take(config, manifest.get());
  // Cloud sync switched off, no token, and a client that can't be made all end in the same line
  // below.
  std::shared_ptr<CloudClient> client = config.cloudSync && world.googleTokenPresent()
                                            ? makeClientOrNull(args, config, world)
                                            : nullptr;
  if (!client) {
    std::cout << notSetUpLine << "\n";
    return 1;
  }
  auto chosen = chooseTarget(args, state, config, *manifest);
  if (auto* status = std::get_if<int>(&chosen)) return *status;
  const Target& target = std::get<Target>(chosen);

  const auto drives = world.connectedMirrors();
  std::vector<std::string> keys;
  int64_t missing = 0;
  for (const auto& row : target.rows) {
    // -1 stands for an unknown size: none recorded, or text that std::stoll can't convert.
    int64_t size = -1;
    try {
      size = row.size ? std::stoll(*row.size) : -1;
    } catch (...) {
    }
    if (!config.cloudExtensions.empty()) {
      // A file Google Photos does not take would not go up again: its copy
      // row stays, so the manifest keeps knowing the copy that exists.
      auto name = ManifestLookups::srcName(*manifest, row.key);
      // A file without a known source name is passed over too, and isn't counted as missing. An
      // empty extension list skips this test altogether.
      if (!name || !CloudSync::admitsExtension(config.cloudExtensions, *name)) {
        continue;
      }
    }
    if (ByteSource::locate(*manifest, row.key, row.destPath, size, drives)) {
      keys.push_back(row.key);
    } else {
      ++missing;
    }
  }
  int provisional = 0;
  if (missing >= 1) {
    std::cout << missing << " file(s) from " << target.label
              << " are on no connected drive — connect a backup drive that holds them to "
                 "re-upload those\n";
    // Becomes the exit status only when no key is left. Otherwise the upload decides: 2 files
    // missing and 5 uploaded without error end with 0.
    provisional = 1;
  }
  if (keys.empty()) {
    std::cout << "nothing to re-upload for " << target.label << "\n";
    return provisional;
  }
  // Must come before the sync, so that it starts with no gphotos copy noted for these keys.
  ManifestLookups::deleteCopies(*manifest, "gphotos", keys, deleteChunk);
  std::cout << "re-uploading " << keys.size() << " file(s) from " << target.label << " ..."
            << std::endl;
  CloudSync::SyncOptions o;
  o.cloudExtensions = config.cloudExtensions;
  // Limits the sync to the files whose copy rows were just deleted; without it, other files could
  // go up too.
  o.onlyKeys = std::set<std::string>(keys.begin(), keys.end());
  o.workers = uploadWorkers(config);
  o.sources = drives;
  runToEnd([manifest, client, o] {
    const CloudSync::Result r = CloudSync::sync(*manifest, *client, o, std::cerr);
    printUploadLine(r);
    return r.errors >= 1 ? 1 : 0;
  });
}

}  // namespace qf::cli
