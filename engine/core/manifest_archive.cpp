// Manifest: the archive's copy rows under staging, the library move and the
// rebuild.
#include "engine/core/manifest_archive.h"

#include "engine/core/manifest_counts.h"
#include "engine/core/manifest_schema.h"
#include "engine/core/manifest_sql.h"

namespace qf::ManifestArchive {

using ManifestConnection::integerOf;

// Joins each file to its archive copy and reads the wanted side of "pass_through". A NULL copy
// path means the copy lies at the file's own dest_path, hence the COALESCE before the prefix test.
std::vector<StagedFile> stagedFiles(const Manifest& manifest, bool leftBehind) {
  // Only the operator differs between the two calls, so true and false split one set of rows: a
  // verified file with a "pass_through" row comes back for false, one without for true.
  const std::string sql =
      std::string(
          "SELECT f.quick_key, f.src_name, f.imported_at, f.dest_path,\n       f.size,"
          " c.verified_at\n"
          " FROM files f JOIN copies c ON c.quick_key = f.quick_key\n"
          " AND c.dest_id = 'archive'\n"
          " WHERE c.verified_at IS NOT NULL AND COALESCE(c.path, f.dest_path) NOT LIKE 'evicted:%'\n"
          " AND f.quick_key ") +
      (leftBehind ? "NOT IN" : "IN") + "\n  (SELECT quick_key FROM pass_through)";
  std::vector<StagedFile> out;
  for (const auto& row : ManifestSql::rows(manifest, sql)) {
    // These three columns are dereferenced below, so a NULL in one drops the row. The import and
    // verification times may be absent and pass through as they are.
    if (row.size() < 6 || !row[0] || !row[1] || !row[3]) continue;
    out.push_back({*row[0], *row[1], row[2], *row[3], integerOf(row[4]).value_or(0), row[5]});
  }
  return out;
}

Status<ManifestError> markEvicted(Manifest& manifest, const std::string& key,
                                  const std::string& prefix) {
  // A NULL path is first filled from the file's dest_path, so the prefix has a path to stand
  // before: with "evicted:" and a dest_path of "2024/a.jpg" the copy's path becomes
  // "evicted:2024/a.jpg". Call it once per eviction, since a second call would add a second
  // prefix.
  return ManifestSql::run(manifest,
                          "UPDATE copies SET verified_at = NULL,\n"
                          " path = ? || COALESCE(path, (SELECT f.dest_path FROM files f WHERE f.quick_key = copies.quick_key))\n"
                          " WHERE quick_key = ? AND dest_id = 'archive'",
                          {prefix, key});
}

Status<ManifestError> unmarkEvicted(Manifest& manifest, const std::string& key,
                                    const std::string& prefix,
                                    const std::optional<std::string>& verifiedAt) {
  // substr counts from 1, so for the 8 characters of "evicted:" the kept part starts at 9. The
  // LIKE test keeps a row that is not evicted from losing the start of its real path.
  return ManifestSql::run(
      manifest,
      "UPDATE copies SET verified_at = ?,\n path = substr(path, length(?) + 1)\n"
      " WHERE quick_key = ? AND dest_id = 'archive' AND path LIKE 'evicted:%'",
      {verifiedAt, prefix, key});
}

Status<ManifestError> letThrough(Manifest& manifest, const std::string& key) {
  // Only "pass_through" changes, not the copy row, so the file moves between the two stagedFiles
  // lists while the totals stay as they were.
  return ManifestSql::run(manifest, "INSERT OR IGNORE INTO pass_through (quick_key) VALUES (?)", {key});
}

Status<ManifestError> keepAgain(Manifest& manifest, const std::string& key) {
  return ManifestSql::run(manifest, "DELETE FROM pass_through WHERE quick_key = ?", {key});
}

// Both totals are the kept counts (ManifestCounts) while those can be
// trusted, else counted from the rows.
StagedTotals stagedTotals(const Manifest& manifest) {
  if (const auto kept = ManifestCounts::read(manifest, "staged")) return {kept->n, kept->bytes};
  // NULL NOT LIKE gives NULL, which would drop every copy at its file's own path, so NULL is read
  // as '' first. SUM over no rows is NULL too, hence the 0. Unlike stagedFiles, this also counts
  // copies not yet verified.
  auto rows = ManifestSql::rows(manifest,
                                "SELECT COUNT(*), COALESCE(SUM(c.size), 0) FROM copies c\n"
                                " WHERE c.dest_id = 'archive' AND COALESCE(c.path, '') NOT LIKE 'evicted:%'\n"
                                " AND COALESCE(c.path, '') NOT LIKE 'deleted:%'");
  if (rows.empty() || rows[0].size() < 2) return {};
  return {integerOf(rows[0][0]).value_or(0), integerOf(rows[0][1]).value_or(0)};
}

int64_t evictedCount(const Manifest& manifest) {
  if (const auto kept = ManifestCounts::read(manifest, "evicted")) return kept->n;
  // No COALESCE is needed here: a NULL path fails LIKE, and such a copy is not evicted.
  return ManifestSql::integer(
      manifest, "SELECT COUNT(*) FROM copies\n WHERE dest_id = 'archive' AND path LIKE 'evicted:%'");
}

std::vector<std::string> evictedKeys(const Manifest& manifest) {
  return ManifestSql::texts(
      manifest, "SELECT quick_key FROM copies\n WHERE dest_id='archive' AND path LIKE 'evicted:%'");
}

std::vector<EvictedFile> evictedFiles(const Manifest& manifest) {
  std::vector<EvictedFile> out;
  for (const auto& row : ManifestSql::rows(manifest,
                                           "SELECT f.quick_key, f.dest_path, f.sha256, f.size\n"
                                           " FROM files f JOIN copies c ON c.quick_key = f.quick_key\n"
                                           " AND c.dest_id = 'archive'\n"
                                           " WHERE c.path LIKE 'evicted:%' AND " +
                                               std::string(Manifest::notDeletedClause))) {
    // A short row still adds an empty entry, so the list keeps one entry per row and a progress
    // total taken from it holds.
    if (row.size() < 4) {
      out.emplace_back();
      continue;
    }
    out.push_back({row[0], row[1], row[2], integerOf(row[3])});
  }
  return out;
}

Status<ManifestError> restoreArchiveCopy(Manifest& manifest, const std::string& key,
                                         const std::string& path, const std::string& at) {
  // The parameters are numbered because the key is used twice. NULLIF stores NULL when `path`
  // equals the file's dest_path and the path itself otherwise. The damage marks are cleared along
  // with the new verification, as they described the earlier copy.
  return ManifestSql::run(
      manifest,
      "UPDATE copies SET path = NULLIF(?1, (SELECT f.dest_path FROM files f WHERE f.quick_key = ?3)),\n"
      " verified_at = ?2, damaged_at = NULL, damage = NULL\n WHERE quick_key = ?3 AND dest_id = 'archive'",
      {path, at, key});
}

std::vector<LibraryFile> libraryFiles(const Manifest& manifest) {
  std::vector<LibraryFile> out;
  // The LEFT JOIN keeps files without an archive copy. The CASE tells them apart from copies with
  // a NULL path: the former give no copyPath, the latter give dest_path. An evicted or deleted
  // copy's path arrives with its prefix still on.
  for (const auto& r : ManifestSql::rows(manifest,
                                         "SELECT f.quick_key, f.dest_path, f.sha256, f.size,\n"
                                         "       CASE WHEN c.quick_key IS NOT NULL THEN COALESCE(c.path, f.dest_path) END\n"
                                         " FROM files f LEFT JOIN copies c ON c.quick_key = f.quick_key\n"
                                         " AND c.dest_id = 'archive'\n WHERE f.dest_path IS NOT NULL")) {
    if (r.size() < 5 || !r[1]) continue;
    out.push_back({r[0], *r[1], r[2], integerOf(r[3]), r[4]});
  }
  return out;
}

std::vector<PlacedFile> placedFiles(const Manifest& manifest) {
  std::vector<PlacedFile> out;
  // A copy path that is NULL or spelled out the same as dest_path both match. A prefixed path
  // differs from dest_path, which keeps evicted and deleted copies out.
  for (const auto& r : ManifestSql::rows(manifest,
                                         "SELECT f.dest_path, f.sha256, f.size FROM files f\n"
                                         " JOIN copies c ON c.quick_key = f.quick_key\n"
                                         " AND c.dest_id = 'archive' AND COALESCE(c.path, f.dest_path) = f.dest_path")) {
    if (r.size() < 3 || !r[0] || !r[1]) continue;
    const auto size = integerOf(r[2]);
    // A missing size drops the row here instead of becoming 0 as in stagedFiles, so a 0 in the
    // result is a size really stored.
    if (!size) continue;
    out.push_back({*r[0], *r[1], *size});
  }
  return out;
}

Status<ManifestError> setDestPath(Manifest& manifest, const std::string& key,
                                  const std::string& destPath) {
  // A move within one day folder sets the same stamps again, which the
  // manifest takes for a change without them: stamped again at once.
  auto moved = ManifestSql::run(manifest, "UPDATE files SET dest_path = ?, day_folder = ? WHERE quick_key = ?",
                                {destPath, ManifestSchema::dayFolderStamp(destPath), key});
  // After a failed update there is no new path to stamp, so the first error is returned as it is.
  if (!moved) return moved;
  return ManifestSchema::stampFiles(manifest);
}

Status<ManifestError> setArchiveCopyPath(Manifest& manifest, const std::string& key,
                                         const std::string& path) {
  // The path is compared with the dest_path stored at this moment. If it equals the old one, NULL
  // is stored, and a later setDestPath makes the copy follow the file to its new path.
  return ManifestSql::run(manifest,
                          "UPDATE copies SET path = NULLIF(?1, (SELECT f.dest_path FROM files f"
                          " WHERE f.quick_key = ?2))\n WHERE quick_key = ?2 AND dest_id = 'archive'",
                          {path, key});
}

Status<ManifestError> clearArchiveRowsForRebuild(Manifest& manifest) {
  // Files with no archive copy row go as well, since only a "deleted:" mark on an archive copy
  // spares a file.
  auto done = ManifestSql::run(manifest,
                               "DELETE FROM files WHERE quick_key NOT IN (SELECT quick_key FROM copies\n"
                               " WHERE dest_id = 'archive' AND path LIKE 'deleted:%')");
  if (!done) return done;
  // Without the COALESCE, copies with a NULL path would survive the delete. The dest_id test
  // limits this statement to the archive's rows, leaving those of other destinations alone.
  return ManifestSql::run(
      manifest, "DELETE FROM copies WHERE dest_id = 'archive' AND COALESCE(path, '') NOT LIKE 'deleted:%'");
}

}  // namespace qf::ManifestArchive
