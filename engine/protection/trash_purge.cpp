/*
 * Decides which photos in Recently Deleted are due, takes each due photo through its copy rows,
 * and marks it removed once no copy is left pending. Settings are first gathered into one lookup
 * table, which then routes a copy by its destination id to the archive, drive or remote handling.
 * The handlers share one result, whose counters add up over the whole call. Album listing comes
 * last, so photos removed by the same call are already among those it looks up.
 */
#include "engine/protection/trash_purge.h"

#include <map>

#include "engine/core/file_io.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/manifest_marks.h"
#include "engine/core/one_commit.h"
#include "engine/protection/staging.h"

namespace qf::LibraryMarks {
namespace {

// A text shorter than the prefix compares as different, so it gives false rather than reading past
// its end.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// What one purge call knows of the settings.
struct Places {
  // The closing slash keeps a sibling folder out: with "/arc/" as prefix, "/arc2/a.JPG" does not
  // pass as lying inside "/arc".
  std::string archivePrefix;                         // standardised archive + "/"
  std::map<std::string, MirrorSpec> connected;       // readable drives by id
  std::set<std::string> configuredDrives;            // every drive id
  std::map<std::string, RemoteSpec> remotes;         // configured remotes by id
};

Places placesOf(const Config& config, const World& world) {
  Places p;
  p.archivePrefix = fileio::standardize(config.archive) + "/";
  for (const auto& m : world.readableMirrors()) p.connected.insert_or_assign(m.id, m);
  for (const auto& m : config.mirrors) p.configuredDrives.insert(m.id);
  for (const auto& r : config.remotes) p.remotes.emplace(r.id, r);  // the first of an id serves
  return p;
}

class PhotoPurge {
 public:
  PhotoPurge(Manifest& manifest, const Config& config, const Places& places,
             const PurgeServices& services, PurgeResult& result)
      : m_(manifest), config_(config), places_(places), services_(services), r_(result) {}

  // Deals with every copy of one photo; gives the number left pending.
  int64_t run(const std::string& key) {
    // A pending copy does not stop the loop: the other copies are still dealt with now, and a
    // later call finds less left to do.
    int64_t pending = 0;
    for (const auto& [dest, path] : ManifestLookups::copyPlaces(m_, key)) {
      pending += copy(key, dest, path) ? 0 : 1;
    }
    return pending;
  }

 private:
  // True when the copy is dealt with (nothing pending).
  bool copy(const std::string& key, const std::string& dest, const std::string& path) {
    if (dest == "archive") return archiveCopy(key, path);
    if (dest == "gphotos") return true;
    // Must come before the configuredDrives test, which also holds the connected drives and would
    // make them wait.
    if (auto drive = places_.connected.find(dest); drive != places_.connected.end()) {
      return driveCopy(key, drive->second, path);
    }
    if (places_.configuredDrives.count(dest)) {
      ++r_.waiting;
      return false;
    }
    if (auto remote = places_.remotes.find(dest); remote != places_.remotes.end()) {
      return remoteCopy(key, remote->second, path);
    }
    // Only the row goes here; no file is touched and no counter changes.
    deleteRow(key, dest);
    return true;
  }

  bool archiveCopy(const std::string& key, const std::string& path) {
    if (startsWith(path, removedPrefix)) return true;
    std::string plain = path;
    if (startsWith(path, Staging::evictedPrefix)) {
      // The old mark is cut off before the new one is set: "evicted:/x/b.JPG" becomes
      // "deleted:/x/b.JPG".
      plain = path.substr(std::string(Staging::evictedPrefix).size());
    } else {
      const std::string file = fileio::standardize(path);
      if (!startsWith(file, places_.archivePrefix)) {
        ++r_.failed;
        return false;
      }
      // The file goes before its row is re-marked, so a failed move leaves the row as it was for
      // another try.
      if (!trash(file)) return false;
    }
    (void)ManifestMarks::markArchiveCopyRemoved(m_, key, removedPrefix + plain);
    return true;
  }

  bool driveCopy(const std::string& key, const MirrorSpec& drive, const std::string& path) {
    const std::string file = fileio::standardize(path);
    if (!startsWith(file, fileio::standardize(drive.root) + "/")) {
      ++r_.failed;
      return false;
    }
    if (!trash(file)) return false;
    deleteRow(key, drive.id);
    return true;
  }

  bool remoteCopy(const std::string& key, const RemoteSpec& remote, const std::string& path) {
    const std::string prefix = "s3://" + remote.bucket + "/";
    // The deleter is tested for null before it is asked for keys, so this order must stay.
    if (!config_.stateDir || !services_.remotes || !services_.remotes->hasKeys(remote) ||
        !startsWith(path, prefix)) {
      ++r_.waiting;
      return false;
    }
    if (!services_.remotes->deleteObject(remote, path.substr(prefix.size())).ok()) {
      ++r_.failed;
      return false;
    }
    ++r_.trashed;
    deleteRow(key, remote.id);
    return true;
  }

  // Moves an existing file to the Trash; true when it went or was not there.
  bool trash(const std::string& file) {
    // A missing file counts as success but not in `trashed`, so a copy whose file is already gone
    // does not hold its photo back.
    if (!fileio::exists(file)) return true;
    if (!services_.moveToTrash(file).ok()) {
      ++r_.failed;
      return false;
    }
    ++r_.trashed;
    return true;
  }

  void deleteRow(const std::string& key, const std::string& dest) {
    (void)ManifestLookups::deleteCopy(m_, key, dest);
  }

  Manifest& m_;
  const Config& config_;
  const Places& places_;
  const PurgeServices& services_;
  PurgeResult& r_;
};

void listInGooglePhotos(Manifest& manifest, const std::string& at, const PurgeServices& services,
                        PurgeResult& result) {
  const ManifestMarks::Unlisted unlisted = ManifestMarks::purgedUnlisted(manifest);
  // Settled once, in one transaction, so that later passes do not look them
  // up again.
  if (!unlisted.nowhere.empty()) {
    const OneCommit settle(manifest);
    for (const auto& key : unlisted.nowhere) (void)ManifestMarks::markListed(manifest, key, at);
  }
  const std::vector<std::string>& keys = unlisted.inGooglePhotos;
  // Counted before the album is tried, so photos listed by this very call are still included; the
  // next call leaves them out.
  result.leftInGooglePhotos = static_cast<int64_t>(keys.size());
  if (!services.cloud || keys.empty()) return;
  // Any error leaves the whole batch unmarked, and all of it is offered again next time.
  if (services.cloud->addToAlbum(manifest, googleAlbum, keys) != 0) return;
  for (const auto& key : keys) {
    (void)ManifestMarks::markListed(manifest, key, at);
  }
}

}  // namespace

PurgeResult purge(Manifest& manifest, const Config& config, const World& world,
                  const std::optional<std::set<std::string>>& keys, Date now,
                  const PurgeServices& services) {
  PurgeResult result;
  const std::string at = localtime::isoTimestamp(now);
  // A day is 86400 seconds here, not a calendar day: 30 days are 2592000 seconds.
  const std::string cutoff = localtime::isoTimestamp(
      now - std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::duration<double>(static_cast<double>(config.trashDays) * 86400.0)));
  const Places places = placesOf(config, world);
  PhotoPurge photo(manifest, config, places, services, result);
  for (const auto& [key, deletedAt] : ManifestMarks::inTrash(manifest)) {
    // Timestamps are compared as text, and one equal to the cut-off is due. An empty key set makes
    // nothing due, unlike an absent one, which goes by age.
    const bool due = keys ? keys->count(key) > 0 : deletedAt <= cutoff;
    if (!due || photo.run(key) > 0) continue;
    (void)ManifestMarks::markPurged(manifest, key, at);
    ++result.removed;
    if (auto dest = ManifestLookups::destPath(manifest, key)) {
      Staging::removeEmptyParents(fileio::standardize(*dest), config.archive);
    }
  }
  listInGooglePhotos(manifest, at, services, result);
  return result;
}

}  // namespace qf::LibraryMarks
