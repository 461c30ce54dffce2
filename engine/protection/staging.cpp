/*
 * Removes archive files once their copies elsewhere satisfy the protection rule, and keeps the
 * manifest in step with the disk. A candidate passes the key, rule and path checks, has its row
 * marked, and only then loses its file and emptied folders. Releasing left-behind files builds on
 * the same pass: a dry run supplies the keys to let through, then a real pass evicts the enlarged
 * staging set. Eviction and folder tidying share one text test for what lies below the archive.
 */
#include "engine/protection/staging.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/core/file_io.h"
#include "engine/core/manifest_archive.h"
#include "engine/core/quick_key.h"
#include "engine/importing/placement.h"
#include "engine/protection/copy_rule.h"

namespace qf::Staging {
namespace {

namespace fio = qf::fileio;

// The entries of a real folder, without "." and ".."; nothing when it is not
// one or cannot be listed.
std::optional<std::vector<std::string>> entries(const std::string& dir) {
  struct stat st;
  // With lstat, a symbolic link to a folder is not taken for a folder, so its target is never
  // listed.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> out;
  // A null from readdir means either the end or an error; clearing errno first lets the check
  // after the loop tell them apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  const bool failed = errno != 0;
  ::closedir(d);
  if (failed) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> insideRoot(const std::string& path, const std::string& root) {
  const std::string r = fio::standardize(root);
  // The closing slash keeps siblings out: for root /a/arch the limit is /a/arch/, so /a/arch/x
  // passes while /a/archive/x and the root itself do not.
  const std::string limit = r == "/" ? "/" : r + "/";
  std::string p = fio::standardize(path);
  if (p.size() <= limit.size() || p.compare(0, limit.size(), limit) != 0) return std::nullopt;
  return p;
}

EvictResult evict(Manifest& manifest, const Config& config, const World& world, bool leftBehind,
                  bool dryRun) {
  EvictResult result;
  if (!config.stagingActive()) return result;
  const std::string archive = fio::standardize(config.archive);
  const ProtectionModel::Rule rule(manifest, config, world);

  for (const auto& file : ManifestArchive::stagedFiles(manifest, leftBehind)) {
    const std::string& key = file.key;
    const std::string& name = file.name;
    const std::optional<std::string>& importedAt = file.importedAt;
    const std::string& destPath = file.destPath;
    const int64_t size = file.size;
    if (!QuickKey::isWellFormed(key)) continue;

    const ProtectionModel::Need need = rule.need(name, importedAt, destPath);
    // The copy count below does not settle this alone: a file that no destination admits stays,
    // whatever its count.
    if (rule.eligibleIds(name, need).empty()) continue;
    if (rule.have(manifest, key, need.requirement) < need.requirement.need) continue;

    const auto path = insideRoot(destPath, archive);
    if (!path) continue;

    if (dryRun) {
      ++result.evicted;
      result.bytes += size;
      result.keys.push_back(key);
      continue;
    }

    // The row says evicted before the file goes, so the manifest never calls
    // a removed file present; a file that stays gets its row back.
    const bool marked = ManifestArchive::markEvicted(manifest, key, evictedPrefix).ok();
    if (!marked) {
      ++result.failed;
      continue;
    }
    if (fio::exists(*path)) {
      // ENOENT means the file vanished after the existence check, which is the wanted end state,
      // so the row stays evicted.
      if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
        (void)ManifestArchive::unmarkEvicted(manifest, key, evictedPrefix, file.verifiedAt);
        ++result.failed;
        continue;
      }
      removeEmptyParents(*path, archive);
    }
    ++result.evicted;
    result.bytes += size;
  }

  if (!dryRun && result.evicted >= 1) {
    (void)manifest.metaSet("staging_last_evict", localtime::isoTimestamp(now()));
  }
  return result;
}

EvictResult releaseLeftBehind(Manifest& manifest, const Config& config, const World& world) {
  if (!config.stagingActive()) return {};
  // The preview must be a real evict dry run, because only a dry run fills in the keys.
  const EvictResult preview = evict(manifest, config, world, /*leftBehind=*/true, /*dryRun=*/true);
  for (const std::string& key : preview.keys)
    (void)ManifestArchive::letThrough(manifest, key);
  return evict(manifest, config, world, /*leftBehind=*/false, /*dryRun=*/false);
}

Counts counts(const Manifest& manifest) {
  Counts c;
  const auto staged = ManifestArchive::stagedTotals(manifest);
  c.staged = staged.count;
  c.stagedBytes = staged.bytes;
  c.evicted = evictedCount(manifest);
  return c;
}

int64_t evictedCount(const Manifest& manifest) {
  return ManifestArchive::evictedCount(manifest);
}

void removeEmptyParents(const std::string& file, const std::string& root) {
  const std::string r = fio::standardize(root);
  std::string folder = fio::standardize(fio::parentPath(file));
  // insideRoot refuses the root itself, so the climb ends there at the latest.
  while (insideRoot(folder, r)) {
    auto names = entries(folder);
    if (!names) return;
    for (const std::string& n : *names)
      if (n != ".DS_Store") return;
    if (!names->empty()) ::unlink(fio::join(folder, ".DS_Store").c_str());
    ::rmdir(folder.c_str());
    // A failed rmdir needs no check: the folder that stayed shows up in its parent's listing and
    // ends the climb.
    folder = fio::standardize(fio::parentPath(folder));
  }
}

}  // namespace qf::Staging
