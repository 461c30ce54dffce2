// Manifest: single questions about one file, one copy or one session.
#include "engine/core/manifest_lookups.h"

#include "engine/core/manifest_counts.h"
#include "engine/core/manifest_sql.h"

namespace qf::ManifestLookups {

using ManifestConnection::decimal;
using ManifestConnection::integerOf;

// Two kinds of absence stay apart: no result means no row for the key, while an absent member
// means a row whose column is NULL.
std::optional<ImportFacts> importFacts(const Manifest& manifest, const std::string& key) {
  const auto rows =
      ManifestSql::rows(manifest, "SELECT imported_at, dest_path FROM files WHERE quick_key=?", {key});
  if (rows.empty() || rows.front().size() < 2) return std::nullopt;
  return ImportFacts{rows.front()[0], rows.front()[1]};
}

std::optional<std::string> srcName(const Manifest& manifest, const std::string& key) {
  return ManifestSql::text(manifest, "SELECT src_name FROM files WHERE quick_key=?", {key});
}

std::optional<std::string> destPath(const Manifest& manifest, const std::string& key) {
  return ManifestSql::text(manifest, "SELECT dest_path FROM files WHERE quick_key=?", {key});
}

std::optional<FileFacts> fileFacts(const Manifest& manifest, const std::string& key) {
  auto rows = ManifestSql::rows(
      manifest, "SELECT src_name, sha256, size, dest_path FROM files\n WHERE quick_key=?", {key});
  if (rows.empty() || rows.front().size() < 4) return std::nullopt;
  const auto& r = rows.front();
  auto size = integerOf(r[2]);
  // One missing column voids the whole answer. A file without an archive path gives nothing here,
  // though importFacts still reports its import time.
  if (!r[0] || !r[1] || !r[3] || !size) return std::nullopt;
  return FileFacts{*r[0], *r[1], *size, *r[3]};
}

namespace {

// Shared by the list and the single lookup, so both drop the same rows. It expects key, path and
// size in that order, and passes the size on as stored, so a NULL size does not cost the file its
// place.
std::vector<ArchivedFile> archivedRows(const std::vector<Manifest::Row>& rows) {
  std::vector<ArchivedFile> out;
  for (const auto& row : rows) {
    if (row.size() < 3 || !row[0] || !row[1]) continue;
    out.push_back({*row[0], *row[1], row[2]});
  }
  return out;
}

}  // namespace

std::vector<ArchivedFile> archivedFiles(const Manifest& manifest) {
  return archivedRows(ManifestSql::rows(
      manifest, "SELECT quick_key, dest_path, size FROM files\n WHERE dest_path IS NOT NULL"));
}

std::optional<ArchivedFile> archivedFile(const Manifest& manifest, const std::string& key) {
  auto found = archivedRows(ManifestSql::rows(
      manifest,
      "SELECT quick_key, dest_path, size FROM files WHERE quick_key=? AND dest_path IS NOT NULL",
      {key}));
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

// The prefix is bound twice, once for its length and once for the comparison. "2024/05" matches
// "2024/05/a.jpg" but also "2024/051.jpg", so a caller that means a folder must end the prefix
// with a slash. A NULL path does not match.
bool holdsPathsUnder(const Manifest& manifest, const std::string& prefix) {
  return !ManifestSql::rows(manifest,
                            "SELECT 1 FROM files WHERE substr(dest_path, 1, length(?)) = ? LIMIT 1",
                            {prefix, prefix})
              .empty();
}

std::vector<std::string> sessionKeys(const Manifest& manifest, int64_t sessionId) {
  return ManifestSql::texts(manifest, "SELECT quick_key FROM files WHERE session_id=?",
                            {decimal(sessionId)});
}

// MAX compares the stamps as text and skips NULLs, so the answer is the latest time only while the
// stamps share a format that sorts by time.
std::optional<std::string> lastImportTime(const Manifest& manifest) {
  return ManifestSql::text(manifest, "SELECT MAX(imported_at) FROM files");
}

std::optional<std::string> firstImportTime(const Manifest& manifest) {
  return ManifestSql::text(manifest, "SELECT MIN(imported_at) FROM files");
}

// Newest means the highest id. If that session's count is NULL, older sessions are not consulted.
std::optional<std::string> lastCameraSkipped(const Manifest& manifest) {
  return ManifestSql::text(manifest,
                           "SELECT skipped FROM sessions WHERE kind='camera' ORDER BY id DESC LIMIT 1");
}

int64_t cameraFilesSeen(const Manifest& manifest, const std::string& camera) {
  // The test is on whether a kept count exists, not on its value, so a kept 0 is an answer too.
  // The rows are counted only when there is none.
  if (const auto kept = ManifestCounts::read(manifest, "seen", camera)) return kept->n;
  return ManifestSql::integer(manifest, "SELECT COUNT(*) FROM camera_files WHERE camera=?", {camera});
}

// The comparison is strict: a file stamped exactly `at` is not counted, nor is one without an
// import time.
int64_t importedAfter(const Manifest& manifest, const std::string& at) {
  return ManifestSql::integer(manifest, "SELECT COUNT(*) FROM files WHERE imported_at > ?", {at});
}

// A copy without a path of its own takes its file's archive path. The LEFT JOIN keeps copies whose
// files row is gone; such a copy is dropped below only if its own path is NULL as well.
std::vector<std::pair<std::string, std::string>> verifiedCopyPlaces(const Manifest& manifest,
                                                                   const std::string& key) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : ManifestSql::rows(manifest,
                                           "SELECT c.dest_id, COALESCE(c.path, f.dest_path) FROM copies c\n"
                                           " LEFT JOIN files f ON f.quick_key = c.quick_key\n"
                                           " WHERE c.quick_key=? AND c.verified_at IS NOT NULL ORDER BY c.dest_id",
                                           {key})) {
    if (row.size() < 2 || !row[0] || !row[1]) continue;
    out.emplace_back(*row[0], *row[1]);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> copyPlaces(const Manifest& manifest,
                                                            const std::string& key) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row :
       ManifestSql::rows(manifest,
                         "SELECT c.dest_id, COALESCE(c.path, f.dest_path) FROM copies c\n"
                         " LEFT JOIN files f ON f.quick_key = c.quick_key WHERE c.quick_key=?",
                         {key})) {
    if (row.size() < 2 || !row[0]) continue;
    // A copy without any path is kept, unlike in verifiedCopyPlaces, so the caller still learns of
    // the destination.
    out.emplace_back(*row[0], row[1].value_or(""));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> copiesAt(const Manifest& manifest,
                                                          const std::string& destId) {
  std::vector<std::pair<std::string, std::string>> out;
  // Only the archive's copies share their file's path (a NULL path); the
  // others are read along their index without the files.
  const std::string sql =
      destId == "archive"
          ? "SELECT COALESCE(c.path, f.dest_path), c.quick_key FROM copies c\n"
            " LEFT JOIN files f ON f.quick_key = c.quick_key WHERE c.dest_id = ?"
          : "SELECT path, quick_key FROM copies WHERE " + ManifestSql::destIs("dest_id", destId);
  // Both statements give the path first and the key second, and both are run with the one value,
  // so a single loop serves them.
  for (const auto& row : ManifestSql::rows(manifest, sql, {destId})) {
    if (row.size() < 2 || !row[0] || !row[1]) continue;
    out.emplace_back(*row[0], *row[1]);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> copiesInFolder(const Manifest& manifest,
                                                                const std::string& destId,
                                                                const std::string& folder) {
  // "/" + 1 is "0": the paths from "FOLDER/" up to "FOLDER0" are those below it.
  const std::string base = folder.empty() || folder.back() != '/' ? folder : folder.substr(0, folder.size() - 1);
  std::vector<std::pair<std::string, std::string>> out;
  // For "2024" or "2024/" the range runs from "2024/" up to "20240": "2024/a.jpg" lies inside,
  // "2024-old/a.jpg" sorts before it and "20240/a.jpg" after it. With destId "archive" the two
  // conditions on dest_id contradict each other and the list is empty.
  for (const auto& row : ManifestSql::rows(manifest,
                                           "SELECT path, quick_key FROM copies"
                                           " WHERE dest_id = ? AND dest_id <> 'archive'"
                                           " AND path >= ? AND path < ?",
                                           {destId, base + "/", base + "0"})) {
    if (row.size() < 2 || !row[0] || !row[1]) continue;
    out.emplace_back(*row[0], *row[1]);
  }
  return out;
}

// The file's own row is excluded, so copying it again to its own path is no clash. Unverified rows
// count as holders. Since a failed query also gives false, false does not prove that the path is
// free.
bool pathHeldByOther(const Manifest& manifest, const std::string& destId, const std::string& path,
                     const std::string& key) {
  return !ManifestSql::rows(manifest,
                            "SELECT 1 FROM copies WHERE dest_id = ? AND path = ? AND quick_key <> ?",
                            {destId, path, key})
              .empty();
}

// Asks only what is recorded, not whether the copy is verified. The key comes before the path
// here, the reverse of pathHeldByOther, and the compiler cannot notice a swap of two strings.
bool copyRecordedAt(const Manifest& manifest, const std::string& destId, const std::string& key,
                    const std::string& path) {
  return !ManifestSql::rows(manifest,
                            "SELECT 1 FROM copies WHERE dest_id = ? AND quick_key = ? AND path = ?",
                            {destId, key, path})
              .empty();
}

bool copyDamaged(const Manifest& manifest, const std::string& destId, const std::string& key) {
  return !ManifestSql::rows(manifest,
                            "SELECT 1 FROM copies WHERE dest_id = ? AND quick_key = ? AND damaged_at IS NOT NULL",
                            {destId, key})
              .empty();
}

std::optional<std::string> copyVerifiedAt(const Manifest& manifest, const std::string& destId,
                                          const std::string& key) {
  const auto at = ManifestSql::texts(
      manifest, "SELECT verified_at FROM copies WHERE dest_id = ? AND quick_key = ? AND verified_at IS NOT NULL",
      {destId, key});
  if (at.empty()) return std::nullopt;
  return at.front();
}

// Removes the record only, not the copied file. Here the key precedes the destination, while
// deleteCopies takes the destination first.
Status<ManifestError> deleteCopy(Manifest& manifest, const std::string& key,
                                 const std::string& destId) {
  return ManifestSql::run(manifest, "DELETE FROM copies WHERE quick_key=? AND dest_id=?", {key, destId});
}

// Five keys with a chunk of 2 go in the ranges 0-2, 2-4 and 4-5. The chunk must be above zero,
// since the loop advances by it. Each statement binds one value more than its keys, which counts
// towards SQLite's limit on parameters. Without keys no statement runs.
void deleteCopies(Manifest& manifest, const std::string& destId,
                  const std::vector<std::string>& keys, size_t chunk) {
  for (size_t start = 0; start < keys.size(); start += chunk) {
    const size_t end = std::min(keys.size(), start + chunk);
    std::string marks;
    // The destination goes in first because its question mark precedes the list.
    Manifest::Params values{destId};
    for (size_t i = start; i < end; ++i) {
      // Grows in step with the values: three keys give "?,?,?". The keys themselves do not enter
      // the SQL text.
      marks += marks.empty() ? "?" : ",?";
      values.push_back(keys[i]);
    }
    (void)ManifestSql::run(manifest,
                           "DELETE FROM copies WHERE dest_id=? AND quick_key IN (" + marks + ")",
                           values);
  }
}

Status<ManifestError> metaDelete(Manifest& manifest, const std::string& key) {
  return ManifestSql::run(manifest, "DELETE FROM meta WHERE key=?", {key});
}

}  // namespace qf::ManifestLookups
