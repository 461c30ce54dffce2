#include "engine/importing/archive_repair.h"

#include <unistd.h>

#include "engine/core/byte_source.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/mirror_paths.h"
#include "engine/importing/placement.h"

namespace qf::ArchiveRepair {
namespace {

constexpr const char* noSoundCopy = "no sound copy is within reach: connect a backup drive that holds it";

// The offsite copy fetched into a file beside `target`, then proven and
// renamed over it as a drive copy would be; nothing when it took its place,
// else why not (noSoundCopy when no offsite copy was there to ask).
std::optional<std::string> fetchAndPlace(const Fetch& fetch, const std::string& key, const std::string& sha,
                                         int64_t size, const std::string& target) {
  if (!fetch) return noSoundCopy;
  // A fetch an earlier run was stopped in left its file here: it goes first.
  Importer::removeStalePartials(target);
  const std::string fetched = Importer::partialPath(target, "fetched");
  auto remove = [&] { ::unlink(fetched.c_str()); };
  const Fetched got = fetch(key, sha, size, fetched);
  if (!got.asked || got.failure) {
    remove();
    return got.asked ? *got.failure : noSoundCopy;
  }
  auto placed = Importer::copyProven(fetched, target, size, now(), sha);
  remove();
  if (!placed) return placed.error().describe();
  return std::nullopt;
}

}  // namespace

Outcome restore(Manifest& manifest, const std::string& archive, const std::vector<MirrorSpec>& drives,
                const Fetch& fetch) {
  Outcome out;
  for (const Manifest::DamagedCopy& damaged : manifest.damagedCopies("archive")) {
    const auto facts = ManifestLookups::fileFacts(manifest, damaged.quickKey);
    const std::string& target = damaged.path;
    if (!facts) {
      out.unrestored.push_back({target, "the records hold no digest or size for it"});
      continue;
    }
    // A path from the manifest that would leave the archive is never written.
    if (!MirrorPaths::isBelow(target, archive)) {
      out.unrestored.push_back({target, "it lies outside the archive folder " + archive});
      continue;
    }
    std::optional<std::string> why;
    bool unreachable = false;
    if (const auto source = ByteSource::locate(manifest, damaged.quickKey, "", facts->size, drives)) {
      auto copied = Importer::copyProven(*source, target, facts->size,
                                         Importer::modificationTime(*source).value_or(now()), facts->sha);
      if (!copied) why = copied.error().describe();
    } else {
      why = fetchAndPlace(fetch, damaged.quickKey, facts->sha, facts->size, target);
      unreachable = why == noSoundCopy;
    }
    if (why) {
      out.unrestored.push_back({target, *why, unreachable});
      continue;
    }
    (void)manifest.stampVerified(damaged.quickKey, "archive", localtime::isoTimestamp(now()));
    ++out.restored;
  }
  return out;
}

}  // namespace qf::ArchiveRepair
