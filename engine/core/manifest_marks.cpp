// Manifest: the library marks of each photo and the purge of the trash.
#include "engine/core/manifest_marks.h"

#include "engine/core/manifest_counts.h"
#include "engine/core/manifest_sql.h"

namespace qf::ManifestMarks {

using ManifestConnection::integerOf;

// Reports whether each stamp is set, not when. A row with all three NULL gives three false marks,
// which differs from no row at all.
std::optional<Marks> marksOf(const Manifest& manifest, const std::string& key) {
  auto rows = ManifestSql::rows(
      manifest, "SELECT hidden_at, deleted_at, purged_at FROM library_marks\n WHERE quick_key=?", {key});
  if (rows.empty() || rows.front().size() < 3) return std::nullopt;
  const auto& row = rows.front();
  return Marks{row[0].has_value(), row[1].has_value(), row[2].has_value()};
}

// On a conflict only hidden_at is changed, so the deletion and purge stamps of an existing row
// survive; replacing the whole row would lose them.
Status<ManifestError> setHidden(Manifest& manifest, const std::string& key,
                                const Manifest::Param& at) {
  return ManifestSql::run(manifest,
                          "INSERT INTO library_marks (quick_key, hidden_at) VALUES (?, ?)\n"
                          " ON CONFLICT(quick_key) DO UPDATE SET hidden_at = excluded.hidden_at",
                          {key, at});
}

// `excluded` holds the values of the refused insert. A photo deleted on 2024-05-01 and marked
// again on 2024-05-09 keeps the first stamp; after clearDeleted the next call sets a new one.
Status<ManifestError> markDeleted(Manifest& manifest, const std::string& key, const std::string& at) {
  return ManifestSql::run(manifest,
                          "INSERT INTO library_marks (quick_key, deleted_at) VALUES (?, ?)\n"
                          " ON CONFLICT(quick_key) DO UPDATE SET deleted_at =\n"
                          "  COALESCE(library_marks.deleted_at, excluded.deleted_at)",
                          {key, at});
}

Status<ManifestError> clearDeleted(Manifest& manifest, const std::string& key) {
  return ManifestSql::run(manifest, "UPDATE library_marks SET deleted_at = NULL WHERE quick_key=?",
                          {key});
}

// Only updates, so the key needs a row already, such as the one markDeleted writes; without it
// nothing is recorded. An earlier stamp is overwritten, unlike in markDeleted.
Status<ManifestError> markPurged(Manifest& manifest, const std::string& key, const std::string& at) {
  return ManifestSql::run(manifest, "UPDATE library_marks SET purged_at = ? WHERE quick_key=?",
                          {at, key});
}

void forgetFile(Manifest& manifest, const std::string& key) {
  // The names are joined into the SQL because a parameter cannot stand for a table, so this list
  // must stay fixed literals. With "files" last, an interruption before it leaves the file's own
  // row in place and the call can be repeated.
  static const char* const tables[] = {"copies", "library_marks", "library_tags",
                                       "library_ratings", "files"};
  for (const char* table : tables) {
    (void)ManifestSql::run(manifest, std::string("DELETE FROM ") + table + " WHERE quick_key=?", {key});
  }
}

MarkCounts markCounts(const Manifest& manifest) {
  // The kept counts while they can be trusted; a table without rows still
  // gives no sums.
  const auto hidden = ManifestCounts::read(manifest, "hidden");
  const auto deleted = ManifestCounts::read(manifest, "deleted");
  const auto removed = ManifestCounts::read(manifest, "removed");
  // All three kept counts are needed; if one is absent, a single scan gives all the numbers, so
  // the two sources are not mixed.
  if (hidden && deleted && removed) {
    // Over an empty table SUM gives NULL and the scan below would report absent counts. This check
    // makes the kept counts answer alike instead of with zeros.
    if (ManifestSql::rows(manifest, "SELECT 1 FROM library_marks LIMIT 1").empty()) return {};
    return {hidden->n, deleted->n, removed->n};
  }
  // Each condition is 0 or 1 in SQLite, so its sum is a count. A photo hidden and then deleted
  // moves from the first sum to the second, and once purged to the third.
  auto rows = ManifestSql::rows(manifest,
                                "SELECT\n SUM(hidden_at IS NOT NULL AND deleted_at IS NULL),\n"
                                " SUM(deleted_at IS NOT NULL AND purged_at IS NULL),\n"
                                " SUM(purged_at IS NOT NULL)\n FROM library_marks");
  if (rows.empty()) return {};
  const auto& row = rows.front();
  auto at = [&](size_t i) { return i < row.size() ? integerOf(row[i]) : std::nullopt; };
  return {at(0), at(1), at(2)};
}

std::vector<std::pair<std::string, std::string>> inTrash(const Manifest& manifest) {
  std::vector<std::pair<std::string, std::string>> out;
  // Recently Deleted is mostly empty: the kept count says so without a read
  // of every mark (no index serves deleted_at).
  if (const auto kept = ManifestCounts::read(manifest, "deleted"); kept && kept->n == 0) return out;
  // Reached when the kept count is absent or not zero. The count only spares the query; the list
  // itself comes from the marks.
  for (const auto& row : ManifestSql::rows(manifest,
                                           "SELECT quick_key, deleted_at FROM library_marks\n"
                                           " WHERE deleted_at IS NOT NULL AND purged_at IS NULL")) {
    if (row.size() < 2 || !row[0] || !row[1]) continue;
    out.emplace_back(*row[0], *row[1]);
  }
  return out;
}

Unlisted purgedUnlisted(const Manifest& manifest) {
  // One key lookup in the copies per purged photo not yet settled: a photo
  // is settled by its first purge pass, so these are the photos purged since
  // the last pass, and those whose album listing failed.
  Unlisted out;
  // A kept count of zero purged photos means none can be unsettled, so the query is spared.
  if (const auto kept = ManifestCounts::read(manifest, "removed"); kept && kept->n == 0) return out;
  for (const auto& row : ManifestSql::rows(
           manifest,
           "SELECT m.quick_key, EXISTS (SELECT 1 FROM copies c\n"
           "  WHERE c.quick_key = m.quick_key AND c.dest_id = 'gphotos' AND c.path LIKE 'gphotos:%')\n"
           " FROM library_marks m\n"
           " WHERE m.purged_at IS NOT NULL AND m.gphotos_listed_at IS NULL")) {
    // EXISTS gives 1 or 0, read here as text. A photo whose 'gphotos' copy has a path not
    // beginning with "gphotos:" goes to `nowhere`, like one without such a copy.
    if (row.size() < 2 || !row[0] || !row[1]) continue;
    (*row[1] == "1" ? out.inGooglePhotos : out.nowhere).push_back(*row[0]);
  }
  return out;
}

// The stamp takes the photo out of purgedUnlisted. Without it the photo would be handed out again
// at each pass, whichever of the two lists it was in.
Status<ManifestError> markListed(Manifest& manifest, const std::string& key, const std::string& at) {
  return ManifestSql::run(
      manifest, "UPDATE library_marks SET gphotos_listed_at = ?\n WHERE quick_key = ?", {at, key});
}

// The path must be a real value: ManifestLookups reads a NULL path as the file's own archive path.
// With verified_at cleared, verifiedCopyPlaces leaves the copy out, while copyPlaces still shows
// its row with the new path.
Status<ManifestError> markArchiveCopyRemoved(Manifest& manifest, const std::string& key,
                                             const std::string& path) {
  return ManifestSql::run(
      manifest,
      "UPDATE copies SET verified_at = NULL, path = ?\n WHERE quick_key = ? AND dest_id = 'archive'",
      {path, key});
}

}  // namespace qf::ManifestMarks
