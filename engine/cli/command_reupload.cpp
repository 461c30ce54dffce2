// reupload: forgets the Google Photos copies of chosen files and uploads
// them again.
#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/google_access.h"
#include "engine/cli/source_clause.h"
#include "engine/core/byte_source.h"
#include "engine/core/state_open.h"
#include "engine/devices/trusted_cards.h"
#include "engine/offsite/cloud_sync.h"

namespace qf::cli {
namespace {

constexpr size_t deleteChunk = 500;

struct Target {
  std::vector<Manifest::Row> rows;  // quick key, archive path, size
  std::string label;
};

// The target rows, or the status to end with after a printed line.
std::variant<Target, int> chooseTarget(const Args& args, const std::string& state,
                                       const Config& config, const Manifest& manifest) {
  if (auto keys = selectedKeys(args, std::cin)) {
    Target t{{}, "the selection"};
    for (const auto& key : *keys) {
      auto rows = manifest.queryRows(
          "SELECT quick_key, dest_path, size FROM files WHERE quick_key=? AND dest_path IS NOT NULL",
          {key});
      if (!rows.empty()) t.rows.push_back(rows[0]);
    }
    return t;
  }
  if (hasFlag(args, "--all")) {
    return Target{manifest.queryRows(
                      "SELECT quick_key, dest_path, size FROM files WHERE dest_path IS NOT NULL"),
                  "everything"};
  }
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
  return Target{manifest.queryRows(
                    sourceFilesQuery("quick_key, dest_path, size", *source,
                                     " AND dest_path IS NOT NULL"),
                    source->values),
                source->label};
}

}  // namespace

int commandReupload(const Args& args) {
  const std::string state = stateDir(args);
  const auto settings = StateOpen::settings(state);
  if (!settings) return 1;
  const Config& config = *settings;
  std::shared_ptr<CloudClient> client =
      config.cloudSync && tokenPresent(state) ? makeClientOrNull(args, state) : nullptr;
  if (!client) {
    std::cout << notSetUpLine << "\n";
    return 1;
  }
  std::shared_ptr<Manifest> manifest = StateOpen::commandManifest(state, StateOpen::Use::toWrite);
  auto chosen = chooseTarget(args, state, config, *manifest);
  if (auto* status = std::get_if<int>(&chosen)) return *status;
  const Target& target = std::get<Target>(chosen);

  const auto drives = config.connectedMirrors();
  std::vector<std::string> keys;
  int64_t missing = 0;
  for (const auto& row : target.rows) {
    if (row.size() < 3 || !row[0] || !row[1]) continue;
    int64_t size = -1;
    try {
      size = row[2] ? std::stoll(*row[2]) : -1;
    } catch (...) {
    }
    if (!config.cloudExtensions.empty()) {
      // A file Google Photos does not take would not go up again: its copy
      // row stays, so the manifest keeps knowing the copy that exists.
      auto name = manifest->queryRows("SELECT src_name FROM files WHERE quick_key=?", {*row[0]});
      if (name.empty() || !name[0][0] ||
          !CloudSync::admitsExtension(config.cloudExtensions, *name[0][0])) {
        continue;
      }
    }
    if (ByteSource::locate(*manifest, *row[0], *row[1], size, drives)) {
      keys.push_back(*row[0]);
    } else {
      ++missing;
    }
  }
  int provisional = 0;
  if (missing >= 1) {
    std::cout << missing << " file(s) from " << target.label
              << " are on no connected drive — connect a backup drive that holds them to "
                 "re-upload those\n";
    provisional = 1;
  }
  if (keys.empty()) {
    std::cout << "nothing to re-upload for " << target.label << "\n";
    return provisional;
  }
  for (size_t start = 0; start < keys.size(); start += deleteChunk) {
    const size_t end = std::min(keys.size(), start + deleteChunk);
    std::string marks;
    Manifest::Params values;
    for (size_t i = start; i < end; ++i) {
      marks += marks.empty() ? "?" : ",?";
      values.push_back(keys[i]);
    }
    (void)manifest->runPublic(
        "DELETE FROM copies WHERE dest_id='gphotos' AND quick_key IN (" + marks + ")", values);
  }
  std::cout << "re-uploading " << keys.size() << " file(s) from " << target.label << " ..."
            << std::endl;
  CloudSync::SyncOptions o;
  o.cloudExtensions = config.cloudExtensions;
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
