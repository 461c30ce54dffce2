// Manifest: the pending lists and the lists behind the protection rule and
// the status document.
#include "engine/core/manifest.h"
#include "engine/core/manifest_rows.h"

namespace qf {

namespace {

// Returns a std::string so that SQL literals can be joined to it with +. Each query here that uses
// it aliases files as f.
std::string notDeleted() { return std::string(Manifest::notDeletedClause); }

}  // namespace

// A file is pending when it has an archive path and no copy row at destId with verified_at set. A
// row that exists but is not verified leaves its file pending. NOT EXISTS, unlike a join, cannot
// list a file once per copy.
std::vector<Manifest::PendingRow> Manifest::pending(const std::string& destId) const {
  std::vector<PendingRow> out;
  const std::string sql =
      "SELECT f.quick_key, f.sha256, f.size, f.dest_path, f.src_name\n"
      " FROM files f WHERE f.dest_path IS NOT NULL AND NOT EXISTS\n"
      " (SELECT 1 FROM copies c WHERE c.quick_key = f.quick_key\n"
      "  AND c.dest_id = ? AND c.verified_at IS NOT NULL)\n"
      " AND " +
      notDeleted();
  for (const auto& row : queryRows(sql, {destId})) {
    // Columns are read by position, so the SELECT list and these indices must change together.
    // ok() is asked after the reads, and a row it refuses is left out without ending the list.
    ManifestRows::Reader r(row);
    PendingRow p{r.text(0), r.text(1), r.number(2), r.text(3), r.text(4)};
    if (r.ok()) out.push_back(std::move(p));
  }
  return out;
}

// The test of pending() narrowed to one key. Keep the conditions of both alike, or a listed file
// may not be found here. Nothing comes back for an unknown key, a file without an archive path or
// one already verified at destId.
std::optional<Manifest::PendingRow> Manifest::pendingFile(const std::string& destId,
                                                          const std::string& quickKey) const {
  const std::string sql =
      "SELECT f.quick_key, f.sha256, f.size, f.dest_path, f.src_name\n"
      " FROM files f WHERE f.quick_key = ? AND f.dest_path IS NOT NULL AND NOT EXISTS\n"
      " (SELECT 1 FROM copies c WHERE c.quick_key = f.quick_key\n"
      "  AND c.dest_id = ? AND c.verified_at IS NOT NULL)\n"
      " AND " +
      notDeleted();
  // Values bind in the order of the question marks: the key stands in the outer WHERE, ahead of
  // the destination in the subquery.
  for (const auto& row : queryRows(sql, {quickKey, destId})) {
    ManifestRows::Reader r(row);
    PendingRow p{r.text(0), r.text(1), r.number(2), r.text(3), r.text(4)};
    if (r.ok()) return p;
  }
  return std::nullopt;
}

// Selects by the same conditions as pending(), so a change to what counts as pending belongs in
// both.
std::vector<Manifest::DetailedPendingRow> Manifest::pendingDetailed(
    const std::string& destId) const {
  std::vector<DetailedPendingRow> out;
  const std::string sql =
      "SELECT f.quick_key, f.sha256, f.size, f.dest_path, f.src_name,\n"
      "       f.imported_at\n"
      " FROM files f WHERE f.dest_path IS NOT NULL AND NOT EXISTS\n"
      " (SELECT 1 FROM copies c WHERE c.quick_key = f.quick_key\n"
      "  AND c.dest_id = ? AND c.verified_at IS NOT NULL)\n"
      " AND " +
      notDeleted();
  for (const auto& row : queryRows(sql, {destId})) {
    ManifestRows::Reader r(row);
    DetailedPendingRow p;
    p.quickKey = r.text(0);
    p.sha256 = r.text(1);
    p.size = r.number(2);
    p.destPath = r.text(3);
    p.srcName = r.text(4);
    p.importedAt = r.optionalText(5);
    if (r.ok()) out.push_back(std::move(p));
  }
  return out;
}

std::vector<Manifest::CloudPendingRow> Manifest::pendingCloudRows() const {
  std::vector<CloudPendingRow> out;
  // The destination is a literal in the statement, so queryRows gets no values.
  const std::string sql =
      "SELECT f.quick_key, f.sha256, f.size, f.dest_path, f.src_name,\n"
      "       f.imported_at, f.album\n"
      " FROM files f WHERE f.dest_path IS NOT NULL AND NOT EXISTS\n"
      " (SELECT 1 FROM copies c WHERE c.quick_key = f.quick_key\n"
      "  AND c.dest_id = 'gphotos' AND c.verified_at IS NOT NULL)\n"
      " AND " +
      notDeleted();
  for (const auto& row : queryRows(sql)) {
    ManifestRows::Reader r(row);
    CloudPendingRow p;
    p.quickKey = r.text(0);
    p.sha256 = r.text(1);
    p.size = r.number(2);
    p.destPath = r.text(3);
    p.srcName = r.text(4);
    p.importedAt = r.optionalText(5);
    p.album = r.optionalText(6);
    if (r.ok()) out.push_back(std::move(p));
  }
  return out;
}

std::vector<Manifest::RecentRow> Manifest::recentRows(int64_t limit) const {
  std::vector<RecentRow> out;
  // A photo without a library_marks row counts as visible. The limit is joined as text, which is
  // harmless to the statement because it comes from an integer; SQLite takes a negative one as no
  // limit.
  const std::string sql =
      "SELECT dest_path, src_name, size, imported_at, quick_key\n"
      "  FROM files f\n"
      " WHERE dest_path IS NOT NULL AND " +
      notDeleted() +
      "\n AND NOT EXISTS (SELECT 1 FROM library_marks m\n"
      "  WHERE m.quick_key = f.quick_key AND m.hidden_at IS NOT NULL)\n"
      " ORDER BY imported_at DESC LIMIT " +
      std::to_string(limit);
  for (const auto& row : queryRows(sql)) {
    ManifestRows::Reader r(row);
    RecentRow p{r.text(0), r.text(1), r.number(2), r.text(3), r.text(4)};
    if (r.ok()) out.push_back(std::move(p));
  }
  return out;
}

std::vector<Manifest::HistoryRow> Manifest::historyRows(int64_t limit) const {
  // Walks the import days from the newest down the index on imported_at, so
  // that only the days shown are read. Every row of a day (its first ten
  // characters D) lies in [D, the previous day's D), and nothing else does.
  std::vector<HistoryRow> out;
  // The day counted last, as the exclusive upper end of the next pass. With imports on 2024-05-02
  // and 2024-05-01, the first pass has no bound and finds 2024-05-02; the second looks below
  // "2024-05-02", where that day's longer stamps do not sort, and finds 2024-05-01.
  std::optional<std::string> bound;
  while (limit < 0 || static_cast<int64_t>(out.size()) < limit) {
    const std::string below = bound ? " WHERE imported_at < ?" : "";
    const std::string above = bound ? " AND imported_at < ?" : "";
    const Params upper = bound ? Params{*bound} : Params{};
    auto newest = queryRows("SELECT substr(MAX(imported_at), 1, 10) FROM files" + below, upper);
    // MAX gives a row even when no file is left below the bound, and its NULL is the usual end of
    // the walk.
    if (newest.empty() || newest[0].empty() || !newest[0][0]) break;
    const std::string day = *newest[0][0];
    Params params{day};
    if (bound) params.push_back(*bound);
    auto rows = queryRows(
        "SELECT COUNT(*), COALESCE(SUM(size), 0) FROM files WHERE imported_at >= ?" + above, params);
    if (rows.empty()) break;
    ManifestRows::Reader r(rows[0]);
    HistoryRow h{day, r.number(0), r.number(1)};
    if (r.ok()) out.push_back(std::move(h));
    // Moves down even when the row was not kept; otherwise the next pass would find the same day
    // again and the loop would not end.
    bound = day;
  }
  return out;
}

}  // namespace qf
