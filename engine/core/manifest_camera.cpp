// Manifest: the files already seen on a camera or in a watched folder, and
// the match of a camera file against the imported files by name and size.
#include "engine/core/manifest.h"
#include "engine/core/manifest_counts.h"
#include "engine/core/manifest_rows.h"
#include "engine/core/manifest_schema.h"

namespace qf {

using ManifestConnection::decimal;

// The table and its kept counts together: a table created without its
// triggers would count nothing until the next open.
void Manifest::ensureCameraTable() {
  if (!run("SAVEPOINT camera_table")) return;
  if (!run(ManifestSchema::cameraFilesTable) || !ManifestCounts::ensure(db_.get())) {
    (void)run("ROLLBACK TO camera_table");
  }
  (void)run("RELEASE camera_table");
}

bool Manifest::cameraSeen(const std::string& camera, const std::string& folder,
                          const std::string& name, std::optional<int64_t> sizeKb) const {
  const auto rows =
      queryRows("SELECT size_kb FROM camera_files WHERE camera=? AND folder=? AND name=?",
                {camera, folder, name});
  if (!sizeKb) return !rows.empty();
  for (const auto& row : rows) {
    const auto stored = ManifestRows::Reader(row).optionalNumber(0);
    if (stored && ManifestRows::withinOne(*stored, *sizeKb)) return true;
  }
  return false;
}

void Manifest::markCameraSeen(const std::string& camera, const std::string& folder,
                              const std::string& name, std::optional<int64_t> sizeKb,
                              const std::string& at) {
  (void)run(
      "INSERT OR REPLACE INTO camera_files\n"
      " (camera, folder, name, size_kb, seen_at) VALUES (?,?,?,?,?)",
      {camera, folder, name, decimal(sizeKb.value_or(-1)), at});
}

bool Manifest::manifestMatch(const std::string& name, std::optional<int64_t> sizeKb) const {
  if (!sizeKb) return false;
  for (const auto& row : queryRows("SELECT size FROM files WHERE src_name=?", {name})) {
    const auto size = ManifestRows::Reader(row).optionalNumber(0);
    if (size && ManifestRows::withinOne(*size / 1024, *sizeKb)) return true;
  }
  return false;
}

}  // namespace qf
