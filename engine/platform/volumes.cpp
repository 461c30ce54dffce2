/*
 * Lists the folders where memory cards and drives show up and tells whether a path is one of them.
 * Places holds the inputs, and the overloads without an argument fill it from the environment
 * through current. Two kinds of root are kept apart: under the mount roots a folder counts only if
 * the mount table names it, under the extra roots every sub-folder counts. Paths are standardised
 * before they are compared as text, so one folder written two ways still matches.
 */
#include "engine/platform/volumes.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

#include "engine/core/file_io.h"
#include "engine/platform/mount_table.h"

namespace qf::platform::Volumes {
namespace {

std::string loginName() {
  struct passwd pw;
  struct passwd* found = nullptr;
  // The strings in pw point into this buffer, so the name is copied into the returned string
  // before the buffer goes. If the lookup fails, $USER is the fallback, then the empty name.
  std::vector<char> buf(16384);
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_name && *found->pw_name) {
    return found->pw_name;
  }
  const char* user = std::getenv("USER");
  return user ? user : "";
}

// A login name that could make a root point elsewhere is not used.
bool usableUser(const std::string& user) {
  // For example, ".." would turn /media/<user> into the root folder, and a name with a slash would
  // lead to a deeper one.
  return !user.empty() && user != "." && user != ".." && user.find('/') == std::string::npos;
}

// The roots whose mount points count: /media/<user>, /run/media/<user>, /media.
std::vector<std::string> mountRoots(const Places& places) {
  std::vector<std::string> out;
  // A list that is set replaces the usual roots even when it is empty; then there are no mount
  // roots at all.
  if (places.mountRoots) {
    for (const auto& root : *places.mountRoots) {
      if (root.empty()) continue;
      std::string clean = fileio::standardize(root);
      if (std::find(out.begin(), out.end(), clean) == out.end()) out.push_back(clean);
    }
    return out;
  }
  const std::string& top = places.systemRoot;
  if (usableUser(places.user)) {
    out.push_back(top + "/media/" + places.user);
    out.push_back(top + "/run/media/" + places.user);
  }
  out.push_back(top + "/media");
  return out;
}

std::vector<std::string> extraRoots(const Places& places) {
  std::vector<std::string> out;
  for (const auto& root : places.extraRoots) {
    if (root.empty()) continue;
    std::string clean = fileio::standardize(root);
    if (std::find(out.begin(), out.end(), clean) == out.end()) out.push_back(clean);
  }
  return out;
}

std::vector<std::string> subFolders(const std::string& root) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return out;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = fileio::join(root, name);
    struct stat st;
    // stat follows symbolic links, so a link to a folder is listed and a dangling one is not.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(path);
  }
  ::closedir(dir);
  return out;
}

// Each path once, sorted by last path component (byte order, stable).
std::vector<std::string> onceSortedByName(std::vector<std::string> found) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& path : found) {
    // The whole path decides what is a repeat: cards of the same name under two roots both stay,
    // and the stable sort keeps them in the order found.
    if (seen.insert(path).second) out.push_back(std::move(path));
  }
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return fileio::lastComponent(a) < fileio::lastComponent(b);
  });
  return out;
}

// The non-empty pieces of a colon-separated list.
std::vector<std::string> pathList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    // Two colons in a row, or one at either end, give an empty piece, which is skipped: "a::b"
    // yields "a" and "b".
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

Places current() {
  Places places;
  places.user = loginName();
  if (const char* extra = std::getenv("QUIETFRAME_VOLUMES")) places.extraRoots = pathList(extra);
  // Set but empty differs from unset: it gives an empty list, which turns the mount roots off,
  // while unset keeps the usual ones.
  if (const char* given = std::getenv("QUIETFRAME_TEST_VOLUMES")) places.mountRoots = pathList(given);
  if (const char* table = std::getenv("QUIETFRAME_TEST_MOUNTS")) places.mountInfoPath = table;
  return places;
}

std::vector<std::string> roots(const Places& places) {
  auto out = mountRoots(places);
  for (auto& root : extraRoots(places)) {
    // A folder named both as a mount root and as an extra root is listed once, at its earlier
    // place.
    if (std::find(out.begin(), out.end(), root) == out.end()) out.push_back(root);
  }
  return out;
}

std::vector<std::string> roots() { return roots(current()); }

std::vector<std::string> mounted(const Places& places) {
  auto all = roots(places);
  auto isRoot = [&](const std::string& path) {
    return std::find(all.begin(), all.end(), path) != all.end();
  };

  std::vector<std::string> found;
  auto watched = mountRoots(places);
  // Without a root to watch the table is not read at all.
  const auto table = watched.empty() ? std::make_shared<const std::vector<MountEntry>>()
                                     : mountTablePicture(places.mountInfoPath);
  for (const auto& entry : *table) {
    std::string point = fileio::standardize(entry.mountPoint);
    // /media/alice may itself be a mount point and lies directly in /media, yet it is a root for
    // the user alice and so no volume.
    if (isRoot(point)) continue;
    std::string parent = fileio::parentPath(point);
    // Only direct children count: /media/alice/CARD is taken, a mount at /media/alice/CARD/sub is
    // not.
    if (std::find(watched.begin(), watched.end(), parent) != watched.end()) found.push_back(point);
  }
  // These folders are read from disk and need no entry in the mount table. One found by both loops
  // is reduced to a single entry at the end.
  for (const auto& root : extraRoots(places)) {
    for (auto& folder : subFolders(root)) {
      if (!isRoot(folder)) found.push_back(std::move(folder));
    }
  }

  return onceSortedByName(std::move(found));
}

std::vector<std::string> mounted() { return mounted(current()); }

std::vector<std::string> unmountedFolders(const Places& places) {
  const auto all = roots(places);
  std::set<std::string> points;
  // With no mount roots there is nothing to compare, so the table is left unread.
  if (mountRoots(places).empty()) return {};
  const auto table = mountTablePicture(places.mountInfoPath);
  for (const auto& entry : *table) points.insert(fileio::standardize(entry.mountPoint));
  std::vector<std::string> found;
  for (const auto& root : mountRoots(places)) {
    for (auto& folder : subFolders(root)) {
      // The test against all the roots keeps /media/alice from being reported as an unmounted card
      // in /media.
      if (!points.count(folder) && std::find(all.begin(), all.end(), folder) == all.end())
        found.push_back(std::move(folder));
    }
  }
  return onceSortedByName(std::move(found));
}

std::vector<std::string> unmountedFolders() { return unmountedFolders(current()); }

bool isDirectlyInVolumes(const std::string& path, const Places& places) {
  if (path.empty()) return false;
  std::string clean = fileio::standardize(path);
  auto all = roots(places);
  // Roots can be nested, so this test comes before the parent test: for the user alice,
  // /media/alice is refused although its parent /media is a root, while /media/bob is accepted.
  if (std::find(all.begin(), all.end(), clean) != all.end()) return false;
  return std::find(all.begin(), all.end(), fileio::parentPath(clean)) != all.end();
}

bool isDirectlyInVolumes(const std::string& path) { return isDirectlyInVolumes(path, current()); }

std::string rootsText(const Places& places) {
  auto all = roots(places);
  std::string out;
  for (size_t i = 0; i < all.size(); ++i) {
    if (i > 0) out += (i + 1 == all.size()) ? " or " : ", ";
    out += all[i] == "/" ? "/*" : all[i] + "/*";
  }
  return out;
}

std::string rootsText() { return rootsText(current()); }

}  // namespace qf::platform::Volumes
