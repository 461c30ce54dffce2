// Staging: bringing evicted files back into the archive.
#include <unistd.h>

#include <string>

#include "engine/core/byte_source.h"
#include "engine/core/file_io.h"
#include "engine/core/manifest_archive.h"
#include "engine/core/quick_key.h"
#include "engine/importing/placement.h"
#include "engine/protection/staging.h"

namespace qf::Staging {

namespace fio = qf::fileio;

// Only a proven copy changes the manifest. A row that is skipped or fails stays evicted, so a
// later call meets it again.
RestoreResult restoreToArchive(Manifest& manifest, const Config& config, const World& world,
                               const RestoreProgress& progress) {
  RestoreResult result;
  if (config.stagingActive()) return result;
  const auto rows = ManifestArchive::evictedFiles(manifest);
  const std::vector<MirrorSpec> sources = world.readableMirrors();
  const int64_t n = static_cast<int64_t>(rows.size());

  for (int64_t i = 0; i < n; ++i) {
    if (progress) progress(i + 1, n);
    const auto& row = rows[i];
    // Without all four values a copy can be neither placed nor proven; such a row moves no
    // counter, though its progress was already reported.
    if (!row.key || !row.destPath || !row.sha || !row.size) continue;
    const auto& size = row.size;
    const std::string& key = *row.key;
    const std::string& destPath = *row.destPath;
    const std::string& sha = *row.sha;
    if (!QuickKey::isWellFormed(key)) continue;

    // A path that leaves the archive is never written, whatever the row says.
    const auto target = insideRoot(destPath, config.archive);
    if (!target) {
      ++result.failed;
      continue;
    }
    // Whatever occupies the path is kept, without comparing its bytes, so a restore never
    // overwrites a file.
    if (fio::exists(*target)) {
      ++result.unreachable;
      continue;
    }
    const auto source = ByteSource::locate(manifest, key, *target, *size, sources);
    if (!source) {
      ++result.unreachable;
      continue;
    }
    const auto copied =
        Importer::copyHashing(*source, *target, *size, Importer::modificationTime(*source).value_or(now()));
    if (!copied) {
      ++result.failed;  // the copy left nothing at the target
      continue;
    }
    // The first comparison judges the bytes as they were copied, which catches a drive copy
    // altered at the same size; the second judges the file now at the archive path. Both must pass
    // before the rows change, otherwise the manifest would call an unproven file verified.
    if (copied.value() != sha || !QuickKey::verify(*target, sha, *size)) {
      ::unlink(target->c_str());
      ++result.failed;
      continue;
    }
    (void)ManifestArchive::restoreArchiveCopy(manifest, key, destPath, localtime::isoTimestamp(now()));
    (void)ManifestArchive::keepAgain(manifest, key);
    ++result.restored;
  }
  return result;
}

}  // namespace qf::Staging
