/*
 * Decides whose library a folder is by weighing three traces: the marker in the folder, the
 * journal beside it, and the paths recorded in this installation's manifest. A readable marker
 * settles the matter; the other two are consulted only without one. claim asks isForeign first and
 * writes a marker only after that, so a refused folder is left as it was.
 */
#include "engine/core/library_owner.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "engine/core/file_io.h"
#include "engine/core/state_files.h"
#include "engine/core/journal.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/state_open.h"
#include "engine/core/trim.h"
#include "engine/core/uuid.h"

namespace qf::LibraryOwner {
namespace {

constexpr const char* hiddenFolderName = ".quietframe";

// The folder's absolute path with "." and ".." resolved (symbolic links are
// not followed) and without a trailing "/".
std::string standardized(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(folder, ec);
  // Without an absolute path the spelling given is still normalised and used.
  if (ec) p = folder;
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// True when nothing at all is at `path` (not even a dangling link), so that a
// new marker there replaces nothing.
bool nothingAt(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

std::string markerPath(const std::string& folder) {
  return fileio::join(fileio::join(folder, hiddenFolderName), markerName);
}

std::optional<std::string> owner(const std::string& folder) {
  auto bytes = fileio::readFile(markerPath(folder));
  if (!bytes) return std::nullopt;
  json::Value marker = json::parse(*bytes);
  // A discarded value is no object either, so this also covers text that does not parse.
  if (!marker.is_object()) return std::nullopt;
  auto it = marker.find("install");
  if (it == marker.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string installID(const std::string& stateDir) {
  const std::string path = fileio::join(stateDir, installIdName);
  if (auto bytes = fileio::readFile(path)) {
    std::string id(trimmed(*bytes));
    if (!id.empty()) return id;
  }
  std::string id = newUuid();
  // The directory has to exist before the id can be written into it.
  if (!fileio::exists(stateDir)) StateFiles::makePrivate(stateDir);
  (void)fileio::replaceFile(path, id + "\n", /*durable=*/true, 0600);
  return id;
}

bool recordsUse(const std::string& folder, const std::string& stateDir) {
  const std::string dbPath = StateOpen::manifestPath(stateDir);
  if (!fileio::exists(dbPath)) return false;
  auto opened = StateOpen::openAt(dbPath, StateOpen::Use::toWrite);
  if (!opened.ok()) return false;
  const std::string root = standardized(folder);
  // The closing slash keeps siblings out: "/p/Lib/" is no prefix of "/p/Lib2/A.JPG". The root
  // already ends in one, and "//" would match no ordinary path.
  const std::string prefix = root == "/" ? root : root + "/";
  // An exact prefix test: the folder's name may hold "%" or "_", which a
  // LIKE pattern would take as wildcards.
  return ManifestLookups::holdsPathsUnder(*opened.value(), prefix);
}

bool isForeign(const std::string& folder, const std::string& stateDir) {
  // Comparing needs this installation's id, so meeting a marked folder creates the id when there
  // is none yet.
  if (auto id = owner(folder)) return *id != installID(stateDir);
  // A journal shows that somebody imported here; if this manifest knows no file below the folder,
  // it was somebody else.
  if (fileio::exists(Journal::path(folder))) return !recordsUse(folder, stateDir);
  return false;
}

std::optional<std::string> claim(const std::string& folder, const std::string& stateDir) {
  if (isForeign(folder, stateDir)) {
    return folder +
           " is another Quietframe's library (the App Store and website versions each keep their "
           "own); choose another folder with Move Library";
  }
  const std::string path = markerPath(folder);
  // Asks for the bare file and not for owner(), which also gives nothing for a damaged marker;
  // that one must stay untouched.
  if (nothingAt(path)) {
    json::Value marker = {{"install", installID(stateDir)},
                          {"app", appName},
                          {"since", localtime::isoTimestamp(now())}};
    // Creates the library folder as well when it does not exist yet.
    fileio::makeDirs(fileio::parentPath(path));
    (void)fileio::replaceFile(path, json::pretty(marker), /*durable=*/true);
  }
  return std::nullopt;
}

}  // namespace qf::LibraryOwner
