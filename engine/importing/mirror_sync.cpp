// Mirrors::sync: catching drives up with the files they lack.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <tuple>

#include "engine/core/byte_source.h"
#include "engine/core/file_io.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/mirror_paths.h"
#include "engine/importing/import_batch.h"
#include "engine/importing/mirrors.h"
#include "engine/importing/placement.h"

namespace qf::Mirrors {
namespace {

// dest_path below the archive root when it starts with the root and "/";
// otherwise its last component.
std::string relativeToArchive(const std::string& destPath, std::string archive) {
  while (archive.size() > 1 && archive.back() == '/') archive.pop_back();
  // A root of "/" already ends in the slash, and adding another would give "//", which matches no
  // ordinary path. With archive "/a/photos/", the trimmed prefix is "/a/photos/", so
  // "/a/photos/2024/b.jpg" gives "2024/b.jpg", while "/a/photos2/b.jpg" gives just "b.jpg".
  const std::string prefix = archive == "/" ? archive : archive + "/";
  // An empty archive would make the prefix "/" and match every absolute path, so it is ruled out
  // first. The strict size test keeps the result from being empty.
  if (!archive.empty() && destPath.size() > prefix.size() &&
      destPath.compare(0, prefix.size(), prefix) == 0)
    return destPath.substr(prefix.size());
  return fileio::lastComponent(destPath);
}

// Removes the temporary files ended processes left (every form
// Importer::removeStalePartialsIn knows) in each folder of the drive that
// holds a recorded copy, and in the archive's folder of the same name.
void sweepTemporaries(const Manifest& manifest, const std::string& archive, const MirrorSpec& mirror) {
  // Many copies share a folder; the set has each one swept once.
  std::set<std::string> folders;
  manifest.eachVerifiedCopyAt(mirror.id, [&](const Manifest::RecordedCopy& copy) {
    folders.insert(fileio::parentPath(copy.path));
    return true;
  });
  for (const std::string& folder : folders) {
    if (!MirrorPaths::isBelow(folder, mirror.root)) continue;
    Importer::removeStalePartialsIn(folder);
    if (auto twin = MirrorPaths::under(archive, Importer::relativePath(folder, mirror.root)))
      Importer::removeStalePartialsIn(*twin);
  }
}

}  // namespace

// Each clause brings its own leading ", " so it can be appended directly: lost 2 and replaced 1
// give ", 2 recorded copies were missing on the drive, 1 damaged copy replaced".
std::string lostClause(const SyncResult& result) {
  std::string out;
  if (result.lost >= 1)
    out += ", " + std::to_string(result.lost) + " recorded cop" + (result.lost == 1 ? "y was" : "ies were") +
           " missing on the drive";
  if (result.replaced >= 1)
    out += ", " + std::to_string(result.replaced) + " damaged cop" + (result.replaced == 1 ? "y" : "ies") +
           " replaced";
  return out;
}

CatchUp catchUp(Manifest& manifest, const std::string& archive, const Manifest::PendingRow& row,
                const MirrorSpec& mirror, const std::vector<MirrorSpec>& sources,
                std::optional<int64_t> sessionId, const std::optional<std::string>& fallback) {
  // A path from the manifest that would leave the drive root is refused
  // before anything is read for it.
  const std::string rel = relativeToArchive(row.destPath, archive);
  // For example, "2024/../../escape.jpg" climbs one level above the root.
  if (!MirrorPaths::under(mirror.root, rel))
    return {CatchUp::Kind::failed, rel + " would leave the backup drive folder " + mirror.root};
  auto source = ByteSource::locate(manifest, row.quickKey, row.destPath, row.size, sources);
  if (!source) source = fallback;
  if (!source) return {CatchUp::Kind::noSource, "no readable copy of " + row.destPath};
  // Asked before mirrorOne, because a successful copy clears the damage record and the answer
  // would then be lost.
  const bool damaged = ManifestLookups::copyDamaged(manifest, mirror.id, row.quickKey);
  auto copy = mirrorOne(manifest, row.quickKey, row.sha256, row.size, *source, rel, mirror, sessionId);
  if (!copy) return {CatchUp::Kind::failed, copy.error().describe(), false, Importer::wantOfSpace(copy.error().code)};
  return {CatchUp::Kind::copied, {}, damaged};
}

std::map<std::string, SyncResult> sync(Manifest& manifest, const std::string& archive,
                                       const std::vector<MirrorSpec>& mirrors,
                                       const std::optional<std::vector<MirrorSpec>>& sources,
                                       const Progress& progress, const Failed& failed) {
  // An absent list and an empty one differ: absent reads from the drives being filled, empty
  // offers no drive as a source.
  const std::vector<MirrorSpec>& readFrom = sources ? *sources : mirrors;
  std::map<std::string, SyncResult> results;
  for (const MirrorSpec& mirror : mirrors) {
    // Copies found missing become pending, and are copied below.
    const int64_t lost = dropLostCount(manifest, mirror);
    std::vector<Manifest::PendingRow> rows;
    for (auto& row : manifest.pending(mirror.id)) {
      // The test is on the source name, not the archive name: with only "jpg" accepted, a file
      // archived as c.jpg from c.mov is left out.
      if (mirror.accepts(row.srcName)) rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      return std::tie(a.destPath, a.quickKey) < std::tie(b.destPath, b.quickKey);
    });

    SyncResult result;
    result.lost = lost;
    if (auto why = unusableRoot(mirror)) {
      if (failed) failed(mirror.id, mirror.root, *why);
      // At least one error, so an unusable drive with nothing pending does not look like a
      // successful pass.
      result.errors = std::max<int64_t>(1, static_cast<int64_t>(rows.size()));
      results[mirror.id] = result;
      continue;
    }
    // Must stay after the root check, so nothing is removed through the mount point of an absent
    // drive.
    sweepTemporaries(manifest, archive, mirror);
    const auto total = static_cast<int64_t>(rows.size());
    for (int64_t k = 0; k < total; ++k) {
      const auto& row = rows[static_cast<size_t>(k)];
      const CatchUp done = catchUp(manifest, archive, row, mirror, readFrom, std::nullopt);
      switch (done.kind) {
        case CatchUp::Kind::copied:
          ++result.copied;
          if (done.replaced) ++result.replaced;
          break;
        case CatchUp::Kind::noSource:
          ++result.noSource;
          break;
        case CatchUp::Kind::failed:
          ++result.errors;
          // This break leaves only the switch, so progress is still reported. The first failure
          // for space raises the count to 1 and is told; the second makes it 2 and is only
          // counted.
          if (done.noSpace && ++result.noSpace > 1) break;
          if (failed) failed(mirror.id, row.destPath, done.reason);
          break;
      }
      if (progress) progress(mirror.id, k + 1, total, result);
    }
    results[mirror.id] = result;
  }
  return results;
}

}  // namespace qf::Mirrors
