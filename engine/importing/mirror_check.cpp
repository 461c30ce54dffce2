// Mirrors::dropLost and Mirrors::recheck: recorded drive copies checked
// against the drive.
#include <sys/stat.h>

#include <map>

#include "engine/core/mirror_paths.h"
#include "engine/core/real_path.h"
#include "engine/importing/mirrors.h"

namespace qf::Mirrors {
namespace {

bool held(const MirrorSpec& mirror, const Manifest::RecordedCopy& copy) {
  struct stat st;
  return MirrorPaths::isBelow(copy.path, mirror.root) && ::stat(copy.path.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode) && st.st_size == copy.size;
}

// The archive's own file of each of `keys`, by key.
std::map<std::string, std::string> archiveFiles(const Manifest& manifest, const std::vector<std::string>& keys) {
  std::map<std::string, std::string> out;
  for (auto& copy : manifest.verifiedCopiesAt("archive", keys)) out[copy.quickKey] = std::move(copy.path);
  return out;
}

// How many rows one transaction of dropLost changes.
constexpr size_t dropBatch = 1000;

// dropLost, giving the number of rows that stopped counting, and the
// copies themselves into `list` when given.
int64_t drop(Manifest& manifest, const MirrorSpec& mirror,
             const std::optional<std::vector<std::string>>& keys, std::vector<Lost>* list) {
  if (unusableRoot(mirror)) return 0;
  // The rows go in transactions of up to dropBatch rows, one journal and one
  // flush each rather than one per row (a drive that lost most of a large
  // library's copies took hours). Inside a caller's transaction begin()
  // fails, and they go in that one.
  bool own = manifest.begin().ok();
  size_t dropped = 0;    // rows changed
  size_t committed = 0;  // of them, those whose change is kept
  auto settle = [&] {
    if (!own) return;
    if (manifest.commit()) {
      committed = dropped;
    } else {
      (void)manifest.rollback();
      dropped = committed;  // those rows still count as copies
      if (list) list->resize(committed);
    }
  };
  // The copies of the files asked about are also told from the archive's own
  // files: one file seen through two paths is one copy.
  const auto archived = keys ? archiveFiles(manifest, *keys) : std::map<std::string, std::string>{};
  auto isArchiveFile = [&](const Manifest::RecordedCopy& copy) {
    if (keys) {
      const auto file = archived.find(copy.quickKey);
      return file != archived.end() && RealPath::sameNode(copy.path, file->second);
    }
    // Over the whole drive, only a file with a second name is looked up.
    struct stat st;
    if (::stat(copy.path.c_str(), &st) != 0 || st.st_nlink < 2) return false;
    const auto own = manifest.verifiedCopiesAt("archive", std::vector<std::string>{copy.quickKey});
    return !own.empty() && RealPath::sameNode(copy.path, own.front().path);
  };
  // False once the drive is gone.
  auto check = [&](const Manifest::RecordedCopy& copy) {
    const bool itself = isArchiveFile(copy);
    if (!itself && held(mirror, copy)) return true;
    // Checked again just before the row goes: a drive pulled meanwhile keeps
    // the copies proven on it.
    if (unusableRoot(mirror)) return false;
    if (manifest.markCopyMissing(copy.quickKey, mirror.id)) {
      ++dropped;
      if (list) list->push_back({copy.quickKey, copy.path, itself});
    }
    if (own && dropped - committed >= dropBatch) {
      settle();
      own = manifest.begin().ok();
    }
    return true;
  };
  if (keys) {
    for (const auto& copy : manifest.verifiedCopiesAt(mirror.id, keys)) {
      if (!check(copy)) break;
    }
  } else {
    manifest.eachVerifiedCopyAt(mirror.id, check);  // the whole drive, a page at a time
  }
  settle();
  return static_cast<int64_t>(dropped);
}

}  // namespace

std::vector<Lost> dropLost(Manifest& manifest, const MirrorSpec& mirror,
                           const std::optional<std::vector<std::string>>& keys) {
  std::vector<Lost> lost;
  (void)drop(manifest, mirror, keys, &lost);
  return lost;
}

int64_t dropLostCount(Manifest& manifest, const MirrorSpec& mirror) {
  return drop(manifest, mirror, std::nullopt, nullptr);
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
