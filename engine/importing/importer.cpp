#include "engine/importing/importer.h"

#include <string>
#include <vector>

#include "engine/core/library_owner.h"
#include "engine/core/media_scanner.h"
#include "engine/importing/diagnostic.h"
#include "engine/importing/import_pass.h"
#include "engine/importing/mirrors.h"

namespace qf::Importer {
namespace {

// Whether this installation may write thumbnails and records for the
// archive (LibraryOwner::claim); a refusal is the pass's one error.
bool archiveClaimed(const std::string& archive, const Options& o, ImportResult& result) {
  if (o.dryRun || !o.thumbsFor) return true;
  auto refusal = LibraryOwner::claim(archive, *o.thumbsFor);
  if (!refusal) return true;
  diagnostic(o.log, "not importing: " + *refusal);
  result.errors = 1;
  return false;
}

// The drives a pass copies to: those of `mirrors` whose folder exists. Each
// other one is reported and counted as an error, once.
std::vector<MirrorSpec> usableDrives(const Options& o, ImportResult& result) {
  std::vector<MirrorSpec> usable;
  for (const MirrorSpec& mirror : o.mirrors) {
    if (auto why = Mirrors::unusableRoot(mirror)) {
      diagnostic(o.log, "backup drive " + mirror.id + ": " + mirror.root + ": " + *why);
      ++result.errors;
    } else {
      usable.push_back(mirror);
    }
  }
  return usable;
}

// The media files below the source. A source, or a folder below it, that
// cannot be read is a failure to report, never an empty card.
std::vector<MediaScanner::Found> listSource(const std::string& source, const MediaRules& media,
                                            const Options& o, ImportResult& result) {
  std::vector<MediaScanner::Found> found;
  std::vector<MediaScanner::Unreadable> unreadable;
  MediaScanner::walk(source, media, found, unreadable);
  for (const auto& u : unreadable) {
    diagnostic(o.log, "reading " + u.path + ": " + u.error.describe());
    ++result.errors;
    (u.folder ? result.unlisted : result.unread).push_back(u.path);
  }
  return found;
}

}  // namespace

std::string cacheFolder(const std::string& parent, const std::string& source) {
  if (parent == source) return "/";
  std::string prefix = source == "/" ? "/" : source + "/";
  if (parent.compare(0, prefix.size(), prefix) == 0) return parent.substr(prefix.size() - 1);
  return parent;
}

ImportResult importSource(Manifest& manifest, const std::string& source,
                          const std::string& archive, const MediaRules& media, const Options& o) {
  ImportResult result;
  if (!archiveClaimed(archive, o, result)) return result;
  const std::vector<MirrorSpec> drives = o.dryRun ? o.mirrors : usableDrives(o, result);
  const std::vector<MediaScanner::Found> found = listSource(source, media, o, result);
  ImportPass(manifest, source, archive, o, drives, found, result).run();
  return result;
}

}  // namespace qf::Importer
