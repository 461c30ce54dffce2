/*
 * Moves the library to another folder in an order that keeps the old files until the new ones are
 * proven. It copies and verifies the files, switches the manifest's paths in one transaction,
 * merges the hidden folder, rewrites the settings, and only then deletes at the old place. A mark
 * in the manifest, set before the transaction and cleared at the end, names both folders, so
 * calling move again with the same target finishes an interrupted one. refusal and unwritable are
 * separate checks that move itself does not call.
 */
#include "engine/runs/library_mover.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/library_owner.h"
#include "engine/core/manifest_archive.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/quick_key.h"
#include "engine/core/real_path.h"
#include "engine/importing/placement.h"
#include "engine/protection/staging.h"

namespace qf::LibraryMove {
namespace {

namespace fs = std::filesystem;

// Room in bytes (512 MiB) that must stay free at the new place on top of what the copies need.
constexpr int64_t keptFree = 512LL * 1024 * 1024;
constexpr const char* hiddenFolder = ".quietframe";

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether `path` lies under `folder` (starts with the folder and "/").
bool under(const std::string& path, const std::string& folder) {
  // The added "/" keeps siblings apart: "/pics/2024" is under "/pics", but "/pics2/a.jpg" is not,
  // and neither is "/pics" itself.
  return startsWith(path, folder == "/" ? folder : folder + "/") && path.size() > folder.size() + 1;
}

// Valid only when under(path, folder) holds. "/pics/2024/a.jpg" in "/pics" loses its first 6
// characters and gives "2024/a.jpg".
std::string relative(const std::string& path, const std::string& folder) {
  return path.substr(folder == "/" ? 1 : folder.size() + 1);
}

bool related(const std::string& a, const std::string& b) {
  return a == b || under(a, b) || under(b, a);
}

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  return fileio::standardize(ec ? path : p.string());
}

// Uses lstat, so a symbolic link counts as something there even when its target is gone; such a
// name must not be taken for free.
bool somethingAt(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The folder's absolute path with the symbolic links of its existing part
// resolved.
std::string canonical(const std::string& folder) {
  return RealPath::asFarAsItExists(absolutePath(folder));
}

// The path change for one manifest row. copyPath is the recorded copy path with its marker, if it
// has one, still in front.
struct Plan {
  std::string key;
  std::string oldPath;
  std::string newPath;
  std::string copyPath;
  std::string marker;  // "evicted:", "deleted:" or empty
};

void removeFiles(const std::vector<std::string>& files) {
  for (const auto& f : files) ::unlink(f.c_str());
}

// The new "archive" copy path of a plan.
std::string newCopyPath(const Plan& p, const std::string& oldRoot, const std::string& newRoot) {
  // The marker is taken off for the comparison and put back after: moving "/old" to "/new" turns
  // "deleted:/old/2024/a.jpg" into "deleted:/new/2024/a.jpg". A copy path outside the old root
  // falls back to the photo's new path.
  if (!p.marker.empty()) {
    const std::string bare = p.copyPath.substr(p.marker.size());
    return p.marker + (under(bare, oldRoot) ? fileio::join(newRoot, relative(bare, oldRoot)) : p.newPath);
  }
  if (p.copyPath == p.oldPath) return p.newPath;
  return under(p.copyPath, oldRoot) ? fileio::join(newRoot, relative(p.copyPath, oldRoot)) : p.newPath;
}

// The regular files below `root`, as paths relative to it.
std::vector<std::string> filesBelow(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
      out.push_back(relative(it->path().string(), root));
    }
  }
  return out;
}

// Copies (or merges) the old hidden folder into the new one: every file the
// new one lacks or holds with other bytes is written there. True when every
// old file is then found at the new place byte for byte.
bool mergeHidden(const std::string& oldDir, const std::string& newDir) {
  bool same = true;
  for (const auto& rel : filesBelow(oldDir)) {
    const std::string from = fileio::join(oldDir, rel);
    const std::string to = fileio::join(newDir, rel);
    auto bytes = fileio::readFile(from);
    if (!bytes) {
      same = false;
      continue;
    }
    // A missing file reads as no value, which differs from the bytes, so missing and differing
    // files take the same branch.
    if (fileio::readFile(to) != bytes) {
      fileio::makeDirs(fileio::parentPath(to));
      (void)fileio::replaceFile(to, *bytes, /*durable=*/true);
    }
    // Reading back is what detects a failed write, whose own result is dropped. One bad file makes
    // the answer false, but the rest are still copied.
    same = same && fileio::readFile(to) == bytes;
  }
  return same;
}

// Removes the folders, innermost last in the list, that a try made.
void removeMade(const std::vector<std::string>& made) {
  // Goes from the innermost folder outwards, since rmdir removes only empty folders; one that has
  // gained other content stays.
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
}

void clearMark(Manifest& manifest) {
  (void)ManifestLookups::metaDelete(manifest, pendingKey);
}

}  // namespace

std::optional<std::string> refusal(const Config& config, const std::optional<std::string>& stateDir,
                                   const std::string& to) {
  // Both sides are compared with their links resolved, so a link leading to the library is
  // recognised as the library.
  const std::string t = canonical(to);
  const std::string a = canonical(config.archive);
  if (t == a) return "that's where the library already is";
  if (under(t, a)) return "that folder is inside the library";
  if (under(a, t)) return "the library is inside that folder";
  for (const auto& mirror : config.mirrors) {
    // Overlap in either direction is refused: the target inside the drive's folder, or the drive's
    // folder inside the target.
    if (related(t, canonical(mirror.root))) {
      return "that folder is (or holds) the backup drive “" + mirror.id + "”";
    }
  }
  if (!stateDir) return std::nullopt;
  if (related(t, canonical(*stateDir))) return "that folder holds Quietframe's own records";
  if (LibraryOwner::isForeign(to, *stateDir)) {
    return "that folder is another Quietframe's library (the App Store and website versions each "
           "keep their own)";
  }
  return std::nullopt;
}

// Finds out by trying: makes the missing folders and a probe file, then removes them again, also
// on success. Nothing is left behind whatever the answer.
std::optional<std::string> unwritable(const std::string& to) {
  std::vector<std::string> missing;  // innermost first
  // With only "/a" existing, "/a/b/c" gives the list "/a/b/c", "/a/b"; the loop below walks it
  // backwards so that each parent is made before its child.
  for (std::string at = fileio::standardize(to); !somethingAt(at) && at != "/"; at = fileio::parentPath(at))
    missing.push_back(at);
  std::vector<std::string> made;  // outermost first
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0755) != 0) {
      // Kept before removeMade runs, because its rmdir calls may overwrite errno.
      const std::string why = std::strerror(errno);
      removeMade(made);
      return "can't make the folder " + *it + ": " + why;
    }
    made.push_back(*it);
  }
  std::string probe = fileio::join(to, ".quietframe-write-check-XXXXXX");
  // mkstemp replaces the X's in probe with a unique ending, so no existing file is touched and the
  // unlink gets the real name.
  const int fd = ::mkstemp(probe.data());
  const std::string why = fd < 0 ? std::strerror(errno) : "";
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
  }
  removeMade(made);
  if (fd < 0) return "can't write in " + fileio::standardize(to) + ": " + why;
  return std::nullopt;
}

// Every failure before the commit takes back the copies this call made and leaves the records on
// the old folder. After the commit the new folder is the recorded one, and what remains can be
// finished by another call.
Result move(Manifest& manifest, const Config& config, const std::string& stateDir,
            const std::string& to, const Progress& progress, const CapacityReader& capacity) {
  Result result;
  std::string oldRoot = fileio::standardize(config.archive);
  const std::string newRoot = absolutePath(to);
  const auto mark = pending(manifest);
  // Interrupted after the settings were rewritten: the mark names the old
  // folder, whose files and hidden folder are still to be tidied.
  if (mark && mark->to == newRoot && oldRoot == newRoot) oldRoot = fileio::standardize(mark->from);
  if (oldRoot == newRoot) {
    // Nothing to move, and nothing here may be removed: it is the library.
    clearMark(manifest);
    result.moved = true;
    return result;
  }

  const auto rows = ManifestArchive::libraryFiles(manifest);
  fileio::makeDirs(newRoot);

  int64_t needed = 0;
  std::vector<std::string> outside;
  for (const auto& r : rows) {
    const std::string& dest = r.destPath;
    if (!under(dest, oldRoot) && !under(dest, newRoot)) outside.push_back(dest);
    // A copy path that differs from the photo's path, such as one with an evicted or deleted
    // marker, means there are no bytes to copy, so the row needs no room.
    if (!under(dest, oldRoot) || r.copyPath.value_or(dest) != dest) continue;
    // Files already at the new place, for example from an interrupted try, are not counted again.
    if (fileio::exists(dest) && !somethingAt(fileio::join(newRoot, relative(dest, oldRoot)))) {
      needed += r.size.value_or(0);
    }
  }
  const auto available = capacity ? capacity(newRoot) : Staging::availableCapacity(newRoot);
  // With 700 MiB available, 188 MiB may be used, so a need of 200 MiB is refused. When the
  // capacity cannot be read the check is skipped.
  if (available && *available - keptFree < needed) {
    result.noRoom = std::make_pair(needed, *available);
    return result;
  }
  // A photo outside both folders has no relative path to carry over, so the move stops here,
  // before any copy.
  if (!outside.empty()) {
    result.failed.push_back(std::to_string(outside.size()) + " photo(s) are recorded outside " +
                            oldRoot + ", e.g. " + outside.front());
    return result;
  }

  // Copy phase.
  std::vector<Plan> plans;
  std::vector<std::string> copiedFiles;
  const int64_t total = static_cast<int64_t>(rows.size());
  for (int64_t i = 0; i < total; ++i) {
    if (progress) progress(i + 1, total);
    const auto& r = rows[i];
    // Rows already under the new root were switched by an earlier try and need no plan.
    if (!r.key || !under(r.destPath, oldRoot)) continue;
    Plan p{*r.key, r.destPath, fileio::join(newRoot, relative(r.destPath, oldRoot)),
           r.copyPath.value_or(r.destPath), ""};
    for (const char* m : {Staging::evictedPrefix, "deleted:"}) {
      if (startsWith(p.copyPath, m)) p.marker = m;
    }
    const auto& size = r.size;
    // Evicted, deleted and missing photos have nothing to copy but still get a plan, because their
    // recorded paths must follow the library too.
    if (!p.marker.empty()) {
      ++result.notOnDisk;
    } else if (!r.sha || !size || !fileio::exists(p.oldPath)) {
      ++result.missing;
    } else if (somethingAt(p.newPath)) {
      // An existing file is accepted only if it matches the recorded hash and size. It is not
      // added to copiedFiles, so taking back this try never removes it.
      if (!QuickKey::verify(p.newPath, *r.sha, *size)) {
        result.failed.push_back(p.newPath + " (a different file is already there)");
        continue;
      }
      ++result.already;
    } else {
      const Date mtime = Importer::modificationTime(p.oldPath).value_or(now());
      auto copied = Importer::copyHashing(p.oldPath, p.newPath, *size, mtime);
      // Two checks: the hash from copying must be the recorded one, which catches an old file that
      // has changed, and the new file is then read again from its place.
      if (!copied.ok() || copied.value() != *r.sha || !QuickKey::verify(p.newPath, *r.sha, *size)) {
        if (copied.ok()) ::unlink(p.newPath.c_str());
        result.failed.push_back("copying " + p.oldPath + " to " + p.newPath + ": " +
                                (copied.ok() ? "the copy did not read back as the photo" : copied.error().describe()));
        continue;
      }
      copiedFiles.push_back(p.newPath);
      ++result.copied;
    }
    plans.push_back(std::move(p));
  }
  // One failure cancels the whole move, but only after the loop has gone through every row, so the
  // caller gets the full list.
  if (!result.failed.empty()) {
    removeFiles(copiedFiles);
    removeEmptyFolders(newRoot);
    result.copied = 0;
    return result;
  }

  (void)manifest.metaSet(pendingKey, json::compact({{"from", oldRoot}, {"to", newRoot}}));
  std::optional<std::string> dbError;
  // Each statement runs only while the ones before it succeeded.
  auto step = [&](const auto& write) {
    if (dbError) return;
    auto s = write();
    if (!s.ok()) dbError = s.error().describe();
  };
  // All rows change in one transaction, so the records never point partly at the old folder and
  // partly at the new one.
  step([&] { return manifest.begin(); });
  for (const auto& p : plans) {
    step([&] { return ManifestArchive::setDestPath(manifest, p.key, p.newPath); });
    step([&] {
      return ManifestArchive::setArchiveCopyPath(manifest, p.key, newCopyPath(p, oldRoot, newRoot));
    });
  }
  step([&] { return manifest.commit(); });
  if (dbError) {
    (void)manifest.rollback();
    // Nothing was switched, so no later call has a move to resume.
    clearMark(manifest);
    removeFiles(copiedFiles);
    result.copied = 0;
    result.failed.push_back("the library's records couldn't be updated: " + *dbError);
    return result;
  }

  const std::string oldHidden = fileio::join(oldRoot, hiddenFolder);
  const std::string newHidden = fileio::join(newRoot, hiddenFolder);
  // True also when there is no old hidden folder. When false, the old one is kept below, since it
  // may hold the only good copy of a file.
  const bool hiddenSafe = !fileio::isDirectory(oldHidden) || mergeHidden(oldHidden, newHidden);

  // Returns before any old file is removed and with the mark still set, so another call finds the
  // rows switched and goes on from here.
  if (!writeArchive(newRoot, stateDir)) {
    result.failed.push_back("config.json couldn't be written; run Move Library again to finish");
    return result;
  }
  result.moved = true;

  // Reads the rows afresh instead of using the plans: in a resumed move the rows already point to
  // the new root and the plans are empty, yet the old files still have to go.
  for (const auto& r : ManifestArchive::placedFiles(manifest)) {
    if (!under(r.destPath, newRoot)) continue;
    const std::string oldPath = fileio::join(oldRoot, relative(r.destPath, newRoot));
    // The new copy is verified once more right before its old file is unlinked; if it does not
    // match, the old file stays.
    if (fileio::exists(oldPath) && QuickKey::verify(r.destPath, r.sha, r.size) &&
        ::unlink(oldPath.c_str()) == 0) {
      ++result.removedOld;
    }
  }
  if (hiddenSafe) {
    std::error_code ec;
    fs::remove_all(oldHidden, ec);
  }
  // Must follow the removal of the hidden folder, which would otherwise keep the old root from
  // being empty.
  removeEmptyFolders(oldRoot);
  // Cleared last, so an interruption during the tidying still leaves the mark for the next call.
  clearMark(manifest);
  return result;
}

bool writeArchive(const std::string& path, const std::string& stateDir) {
  return Config::update(stateDir, [&](json::Value& settings) { settings["archive"] = path; }).ok();
}

// Removes the root as well when nothing is left in it.
void removeEmptyFolders(const std::string& root) {
  std::vector<std::string> folders;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path().string());
  }
  // A folder's path is longer than its parent's, so sorting by length, longest first, empties
  // children before their parents are judged. The root is added after the sort and comes last.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  folders.push_back(root);
  for (const auto& folder : folders) {
    std::vector<std::string> names;
    std::error_code listError;
    for (fs::directory_iterator it(folder, listError), end; !listError && it != end;
         it.increment(listError)) {
      names.push_back(it->path().filename().string());
    }
    if (listError) continue;
    // A folder holding only the Finder's .DS_Store counts as empty; that file has to go first
    // because a folder with content cannot be removed.
    if (names.empty() || (names.size() == 1 && names.front() == ".DS_Store")) {
      std::error_code removeError;
      if (!names.empty()) fs::remove(fileio::join(folder, ".DS_Store"), removeError);
      fs::remove(folder, removeError);
    }
  }
}

}  // namespace qf::LibraryMove
