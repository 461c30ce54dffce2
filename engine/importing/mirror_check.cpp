// Mirrors::dropLost and Mirrors::recheck: recorded drive copies checked
// against the drive.
#include <sys/stat.h>

#include "engine/core/mirror_paths.h"
#include "engine/importing/mirrors.h"

namespace qf::Mirrors {
namespace {

bool held(const MirrorSpec& mirror, const Manifest::RecordedCopy& copy) {
  struct stat st;
  return MirrorPaths::isBelow(copy.path, mirror.root) && ::stat(copy.path.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode) && st.st_size == copy.size;
}

}  // namespace

std::vector<Lost> dropLost(Manifest& manifest, const MirrorSpec& mirror,
                           const std::optional<std::vector<std::string>>& keys) {
  std::vector<Lost> lost;
  if (unusableRoot(mirror)) return lost;
  for (const auto& copy : manifest.verifiedCopiesAt(mirror.id, keys)) {
    if (held(mirror, copy)) continue;
    // Checked again just before the row goes: a drive pulled meanwhile keeps
    // the copies proven on it.
    if (unusableRoot(mirror)) break;
    if (manifest.markCopyMissing(copy.quickKey, mirror.id)) lost.push_back({copy.quickKey, copy.path});
  }
  return lost;
}

Recheck recheck(Manifest& manifest, const std::string& archive, const MirrorSpec& mirror,
                const std::vector<MirrorSpec>& sources, const std::vector<std::string>& keys) {
  Recheck out;
  out.lost = dropLost(manifest, mirror, keys);
  for (const Lost& l : out.lost) {
    const auto row = manifest.pendingFile(mirror.id, l.key);
    if (!row || !mirror.accepts(row->srcName)) continue;
    const CatchUp done = catchUp(manifest, archive, *row, mirror, sources, std::nullopt);
    if (done.kind == CatchUp::Kind::copied) ++out.copied;
    else out.failures.emplace_back(row->destPath, done.reason);
  }
  return out;
}

}  // namespace qf::Mirrors
