/*
 * Gathers readable records snapshots from the drives and from paths the caller names, drops
 * repeats, and sorts them so that the front one is the best. The status check filters that same
 * list and relies on its order. The single-drive lookup does not use the list: it goes straight to
 * one drive's root and explains a miss in words, where the gathering passes over it silently.
 */
#include "engine/protection/records_listing.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "engine/core/file_io.h"
#include "engine/core/journal.h"
#include "engine/core/manifest_connection.h"
#include "engine/core/manifest_lookups.h"

namespace qf::Records {
namespace {

// `path` made absolute against the working folder, "." and ".." resolved as
// text.
std::string absoluteStandardized(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  // When the absolute path cannot be worked out, the path as given is standardised instead, so the
  // duplicate check still gets a key.
  return fileio::standardize(ec ? path : abs.string());
}

}  // namespace

void sortBestFirst(std::vector<Copy>& copies) {
  std::stable_sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
    const std::string& la = a.lastImport ? *a.lastImport : std::string();
    const std::string& lb = b.lastImport ? *b.lastImport : std::string();
    if (la != lb) return la > lb;
    return a.savedAt > b.savedAt;
  });
}

std::vector<Copy> copies(const World& world, const std::vector<std::string>& extra) {
  std::vector<Copy> out;
  std::set<std::string> seen;
  for (const MirrorSpec& drive : world.readableMirrors()) {
    for (Copy& copy : RecordsBackup::copies(drive.root, drive.id)) {
      // Drives are walked before `extra`, so a file reached both ways keeps its drive id as label.
      if (seen.insert(absoluteStandardized(copy.file)).second) out.push_back(std::move(copy));
    }
  }
  for (const std::string& given : extra) {
    const std::string place = absoluteStandardized(given);
    auto file = snapshot(place);
    // The key is the file found, not the path given: a drive's root and the snapshot inside it are
    // two paths but one file.
    if (!file || !seen.insert(absoluteStandardized(*file)).second) continue;
    if (auto copy = inspect(*file, fileio::lastComponent(place))) out.push_back(std::move(*copy));
  }
  sortBestFirst(out);
  return out;
}

Result<std::string, NoDriveCopy> driveSnapshot(const World& world, const std::string& id) {
  for (const DriveIdentity::Found& drive : world.drives) {
    if (drive.mirror.id != id) continue;
    const std::string& root = drive.mirror.root;
    // Tested before the root is searched, so nothing is read from the folder of a drive that is
    // away.
    if (drive.away) {
      return NoDriveCopy{"backup drive '" + id + "' is not connected at " + root + " (" + *drive.away +
                         ") \xE2\x80\x94 connect it and try again"};
    }
    if (auto file = snapshot(root)) return *file;
    return NoDriveCopy{"no copy of Quietframe's records on backup drive '" + id + "' at " + root};
  }
  return NoDriveCopy{"no backup drive '" + id + "' in the settings"};
}

json::Value listing(const Manifest& manifest, const std::vector<Copy>& copies) {
  json::Value list = json::Value::array();
  for (const Copy& copy : copies) list.push_back(copy.json());
  json::Value lastImport = nullptr;
  if (auto newest = ManifestLookups::lastImportTime(manifest)) lastImport = *newest;
  return {{"copies", std::move(list)},
          {"current", {{"files", manifest.stats().files}, {"last_import", std::move(lastImport)}}}};
}

std::optional<json::Value> missing(const Manifest& manifest, const Config& config,
                                   const World& world) {
  if (manifest.stats().files > 0) return std::nullopt;
  std::vector<Copy> holding;
  for (Copy& copy : copies(world, {})) {
    // Filtering keeps the order of copies(), so the front of `holding` is still the best copy.
    if (copy.files >= 1) holding.push_back(std::move(copy));
  }
  if (!holding.empty()) {
    return json::Value{{"copies", static_cast<int64_t>(holding.size())},
                       {"best", holding.front().json()}};
  }
  // Reached only with an empty manifest and no copy that lists files; an absent journal and an
  // empty one both end in nothing.
  auto journalSize = fileio::fileSize(Journal::path(config.archive));
  if (journalSize && *journalSize >= 1) return json::Value{{"copies", 0}};
  return std::nullopt;
}

}  // namespace qf::Records
