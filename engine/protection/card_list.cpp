/*
 * Walks the media files of a card folder and turns each into a JSON object with its status, while
 * counting the statuses. Both public overloads lead to one function, which sets up the protection
 * rule and the list of absent drives once and then handles file after file. A file's quick key is
 * the link to everything else: the library marks, the manifest's copies and the stored preview.
 * Sorting comes last, on fields kept beside the JSON.
 */
#include "engine/protection/card_list.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/core/exif.h"
#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "engine/core/media_scanner.h"
#include "engine/core/quick_key.h"
#include "engine/importing/placement.h"
#include "engine/importing/thumbnails.h"
#include "engine/library/library_marks.h"
#include "engine/protection/copy_rule.h"

namespace qf::CardPicker {
namespace {

// Seeds the counts with zeros. A status that statusOf() can return has to be in this list, because
// the counting step reads the present number before adding one.
const char* const kStatuses[] = {"new", "imported", "protected", "deleted", "removed",
                                 "unreadable"};

// Holds day and path a second time so that sorting needn't look them up in the JSON object.
struct Item {
  std::string day;
  std::string path;
  json::Value object;
};

// The status of a readable file with quick key `key` and name `name`: a
// known file is "protected" when the card's verdict would call it so (no
// copy on a drive that is away counts).
std::string statusOf(const Manifest& manifest, const ProtectionModel::Rule& rule,
                     const std::vector<std::string>& away, const std::string& key,
                     const std::string& name) {
  // The marks are asked before the copies, so a trashed file with enough copies is "deleted" and
  // not "protected". A hidden file falls through to the checks below.
  switch (LibraryMarks::state(manifest, key)) {
    case LibraryMarks::State::removed:
      return "removed";
    case LibraryMarks::State::deleted:
      return "deleted";
    default:
      break;
  }
  // A file a read found differing from its copies is not imported yet.
  if (!manifest.knowsImported(key)) return "new";
  return rule.protects(manifest, key, name, away) ? "protected" : "imported";
}

json::Value listWith(const Manifest& manifest, const Config& config, const World& world,
                     const std::string& volume, const std::string& stateDir, bool thumbs,
                     PreviewMaker* maker) {
  const ProtectionModel::Rule rule(manifest, config, world);
  const auto away = ProtectionModel::awayDrives(config, world.connectedMirrors());
  json::Value counts = json::Value::object();
  for (const char* s : kStatuses) counts[s] = 0;

  std::vector<MediaScanner::Found> found;
  MediaScanner::walk(volume, config.media(), found);

  std::vector<Item> items;
  items.reserve(found.size());
  for (const auto& file : found) {
    const std::string name = fileio::lastComponent(file.path);
    Item item;
    item.path = Importer::relativePath(file.path, volume);
    item.day = localtime::day(Exif::captureDate(file.path).value_or(file.mtime));
    item.object = {{"path", item.path}, {"name", name}, {"size", file.size}, {"day", item.day}};

    auto key = QuickKey::compute(file.path, file.size);
    if (!key) {
      item.object["status"] = "unreadable";
      counts["unreadable"] = counts["unreadable"].get<int64_t>() + 1;
      items.push_back(std::move(item));
      // Skips the preview step too: without a key there is nothing to store or find a preview
      // under.
      continue;
    }
    const std::string& k = key.value();
    item.object["key"] = k;
    const std::string status = statusOf(manifest, rule, away, k, name);
    item.object["status"] = status;
    counts[status] = counts[status].get<int64_t>() + 1;

    if (thumbs) {  // a preview that exists is kept as it is
      if (maker) {
        (void)Thumbnails::write(file.path, k, stateDir, *maker);
      } else {
        (void)Thumbnails::write(file.path, k, stateDir);
      }
    }
    // Looked up after the attempt, whose result is ignored, so a preview made now, one made
    // earlier and a failed one all go through the same test.
    auto thumb = Thumbnails::existing(stateDir, k);
    item.object["thumb"] = thumb ? json::Value(*thumb) : json::Value(nullptr);
    items.push_back(std::move(item));
  }

  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    // Days are "yyyy-MM-dd", so comparing them as text gives date order.
    if (a.day != b.day) return a.day > b.day;
    return a.path < b.path;
  });
  json::Value list = json::Value::array();
  // Moves the objects out but leaves the vector's length alone, so items.size() is still right for
  // "total" below.
  for (auto& item : items) list.push_back(std::move(item.object));

  return {{"volume", volume},
          {"total", static_cast<int64_t>(items.size())},
          {"counts", std::move(counts)},
          {"items", std::move(list)}};
}

}  // namespace

json::Value list(const Manifest& manifest, const Config& config, const World& world,
                 const std::string& volume, const std::string& stateDir, bool thumbs) {
  return listWith(manifest, config, world, volume, stateDir, thumbs, nullptr);
}

json::Value list(const Manifest& manifest, const Config& config, const World& world,
                 const std::string& volume, const std::string& stateDir, bool thumbs,
                 PreviewMaker& maker) {
  return listWith(manifest, config, world, volume, stateDir, thumbs, &maker);
}

}  // namespace qf::CardPicker
