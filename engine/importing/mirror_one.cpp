// Mirrors::mirrorOne: one proven copy on one drive.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "engine/core/drive_identity.h"
#include "engine/core/file_io.h"
#include "engine/core/journal.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/mirror_paths.h"
#include "engine/core/quick_key.h"
#include "engine/core/real_path.h"
#include "engine/importing/drive_spot.h"
#include "engine/importing/mirrors.h"
#include "engine/importing/placement.h"

namespace qf::Mirrors {
namespace {

using DriveSpot::Spot;

Spot inspect(const Manifest& manifest, const MirrorSpec& mirror, const std::string& key,
             const std::string& sha, int64_t size, const std::string& path) {
  // A name another file's copy row holds stays that file's, even while the
  // drive lacks it.
  auto namedByOther = [&](const std::string& p) {
    return ManifestLookups::pathHeldByOther(manifest, mirror.id, p, key);
  };
  auto recordedHere = [&](const std::string& p) {
    return ManifestLookups::copyRecordedAt(manifest, mirror.id, key, p);
  };
  return DriveSpot::inspect(path, sha, size, namedByOther, recordedHere);
}

}  // namespace

std::optional<std::string> unusableRoot(const MirrorSpec& mirror) {
  if (!fileio::isDirectory(mirror.root)) return std::strerror(fileio::exists(mirror.root) ? ENOTDIR : ENOENT);
  return DriveIdentity::notHeld(mirror);
}

Result<std::string> mirrorOne(Manifest& manifest, const std::string& key, const std::string& sha,
                              int64_t size, const std::string& archiveFile,
                              const std::string& relPath, const MirrorSpec& mirror,
                              std::optional<int64_t> sessionId) {
  if (auto why = unusableRoot(mirror)) return IoError{ENOENT, "backup drive folder " + mirror.root + ": " + *why};
  const auto dest = MirrorPaths::under(mirror.root, relPath);
  if (!dest) return IoError{EINVAL, relPath + " would leave the backup drive folder " + mirror.root};

  const Date at = now();
  const std::string stamp = Importer::isoTimestamp(at);
  auto record = [&](const std::string& path) {
    manifest.recordCopy({key, mirror.id, path, sha, size, stamp});
  };

  // The first name, in the order uniqueDest tries them, that is free, already
  // holds this file, or holds our own damaged copy of it. Whatever else is on
  // the drive keeps its place.
  std::optional<std::string> target;
  bool secondName = false;  // the target is a second name of the source file
  for (int n = 0; n <= Importer::lastAlternative && !target; ++n) {
    const std::string candidate = Importer::alternativeName(*dest, n);
    // The file itself, reached through another path, is no second copy.
    // Through a bind mount it is the very name the source has, and is
    // never written over; a second name of it (a hard link a de-duplicating
    // tool made) takes a real copy, the source keeping its own name.
    if (RealPath::sameNode(candidate, archiveFile)) {
      const bool sameName = fileio::lastComponent(candidate) == fileio::lastComponent(archiveFile) &&
                            RealPath::sameNode(fileio::parentPath(candidate), fileio::parentPath(archiveFile));
      if (sameName)
        return IoError{EEXIST, candidate + " on backup drive " + mirror.id + " is " + archiveFile +
                                   " itself, one file on one disk, not a second copy"};
      target = candidate;
      secondName = true;
      break;
    }
    switch (inspect(manifest, mirror, key, sha, size, candidate)) {
      case Spot::sameFile:
        record(candidate);
        return candidate;
      case Spot::free:
      case Spot::ours:
        target = candidate;
        break;
      case Spot::foreign:
        break;
    }
  }
  if (!target) return IoError{EEXIST, "no free name left for " + *dest};
  if (secondName) {
    std::cout << std::flush;
    std::cerr << "WARNING: " << *target << " on backup drive " << mirror.id << " was " << archiveFile
              << " itself (a second name of one file), not a second copy; a real copy takes its place\n"
              << std::flush;
  } else if (*target != *dest) {
    std::cout << std::flush;
    std::cerr << "WARNING: " << *dest << " on backup drive " << mirror.id
              << " is not a copy of this file and is kept; the copy goes to " << *target << "\n"
              << std::flush;
  }

  // The copy is written beside the target, flushed, read back from the
  // drive and proven before it takes the name: a damaged copy of ours
  // there stays until a proven one replaces it.
  auto copied = Importer::copyProven(archiveFile, *target, size,
                                     Importer::modificationTime(archiveFile).value_or(at), sha);
  if (!copied) return copied.error();
  record(*target);

  json::Value line = {{"type", "file"},
                      {"quick_key", key},
                      {"sha256", sha},
                      {"size", size},
                      {"src_name", fileio::lastComponent(relPath)},
                      {"dest", Importer::relativePath(*target, mirror.root)},
                      {"imported_at", stamp},
                      {"verified", true},
                      {"mirror_of", "archive"}};
  line["session_id"] = sessionId ? json::Value(*sessionId) : json::Value(nullptr);
  Journal::append(mirror.root, line);
  return *target;
}

}  // namespace qf::Mirrors
