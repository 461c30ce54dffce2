// RemoteSync: the files that still need a copy in one remote.
#include "engine/offsite/remote_sync.h"

#include <optional>

namespace qf::RemoteSync {

std::string enabledAtKey(const std::string& remoteId) { return "remote_enabled_at_" + remoteId; }

std::vector<PendingRow> pendingRows(const Manifest& manifest, const RemoteSpec& remote,
                                    bool includeAll) {
  std::optional<std::string> enabledAt;
  if (!includeAll) {
    enabledAt = manifest.metaGet(enabledAtKey(remote.id));
    if (!enabledAt) return {};
  }
  std::vector<PendingRow> out;
  for (auto& row : manifest.pendingDetailed(remote.id)) {
    if (!remote.accepts(row.srcName)) continue;
    if (!includeAll && !(row.importedAt && *row.importedAt >= *enabledAt)) continue;
    out.push_back({std::move(row.quickKey), std::move(row.sha256), row.size,
                   std::move(row.destPath), std::move(row.srcName)});
  }
  return out;
}

}  // namespace qf::RemoteSync
