// Staging: bringing evicted files back into the archive.
#include <unistd.h>

#include <string>

#include "engine/core/byte_source.h"
#include "engine/core/file_io.h"
#include "engine/core/manifest_connection.h"
#include "engine/core/quick_key.h"
#include "engine/importing/placement.h"
#include "engine/protection/staging.h"

namespace qf::Staging {

namespace fio = qf::fileio;

RestoreResult restoreToArchive(Manifest& manifest, const Config& config,
                               const RestoreProgress& progress) {
  RestoreResult result;
  if (config.stagingActive()) return result;
  const auto rows = manifest.queryRows(
      "SELECT f.quick_key, f.dest_path, f.sha256, f.size\n"
      " FROM files f JOIN copies c ON c.quick_key = f.quick_key\n"
      " AND c.dest_id = 'archive'\n"
      " WHERE c.path LIKE 'evicted:%' AND " +
      std::string(Manifest::notDeletedClause));
  const std::vector<MirrorSpec> sources = config.readableMirrors();
  const int64_t n = static_cast<int64_t>(rows.size());

  for (int64_t i = 0; i < n; ++i) {
    if (progress) progress(i + 1, n);
    const Manifest::Row& row = rows[i];
    if (row.size() < 4 || !row[0] || !row[1] || !row[2]) continue;
    const auto size = ManifestConnection::integerOf(row[3]);
    if (!size) continue;
    const std::string& key = *row[0];
    const std::string& destPath = *row[1];
    const std::string& sha = *row[2];
    if (!QuickKey::isWellFormed(key)) continue;

    // A path that leaves the archive is never written, whatever the row says.
    const auto target = insideRoot(destPath, config.archive);
    if (!target) {
      ++result.failed;
      continue;
    }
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
    if (copied.value() != sha || !QuickKey::verify(*target, sha, *size)) {
      ::unlink(target->c_str());
      ++result.failed;
      continue;
    }
    manifest.runPublic(
        "UPDATE copies SET path = ?, verified_at = ?\n WHERE quick_key = ? AND dest_id = 'archive'",
        {destPath, localtime::isoTimestamp(now()), key});
    manifest.runPublic("DELETE FROM pass_through WHERE quick_key = ?", {key});
    ++result.restored;
  }
  return result;
}

}  // namespace qf::Staging
