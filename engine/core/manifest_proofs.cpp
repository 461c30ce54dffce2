// Manifest: what a verdict and a delete check again before they trust a row:
// the copies recorded at one destination, and the source files proven.
#include "engine/core/manifest.h"
#include "engine/core/manifest_rows.h"
#include "engine/core/manifest_sql.h"

namespace qf {

using ManifestConnection::decimal;

namespace {

std::string copiesAtDest(const std::string& destId) {
  return "SELECT c.quick_key, COALESCE(c.path, f.dest_path), COALESCE(c.size, f.size),\n"
         "       COALESCE(c.sha256, f.sha256)\n"
         " FROM copies c JOIN files f USING (quick_key)\n"
         " WHERE " + ManifestSql::destIs("c.dest_id", destId) + " AND c.verified_at IS NOT NULL";
}

}  // namespace

std::vector<Manifest::RecordedCopy> Manifest::verifiedCopiesAt(
    const std::string& destId, const std::optional<std::vector<std::string>>& keys) const {
  std::vector<RecordedCopy> out;
  auto take = [&out](const Row& row) {
    ManifestRows::Reader r(row);
    RecordedCopy copy{r.text(0), r.text(1), r.number(2), r.optionalText(3).value_or("")};
    if (r.ok()) out.push_back(std::move(copy));
  };
  if (!keys) {
    forEachRow(copiesAtDest(destId), {destId}, take);
    return out;
  }
  for (const std::string& key : *keys)
    forEachRow(copiesAtDest(destId) + " AND c.quick_key = ?", {destId, key}, take);
  return out;
}

void Manifest::eachVerifiedCopyAt(const std::string& destId,
                                  const std::function<bool(const RecordedCopy&)>& each) const {
  // Pages follow the index of placed copies (dest_id, path, key), each
  // starting after the last row of the one before: no row is read twice and
  // none is sorted, and rows changed meanwhile lie behind the walk.
  constexpr size_t pageRows = 1000;
  const std::string sql = copiesAtDest(destId) +
                          "\n AND (c.path, c.quick_key) > (?, ?)\n ORDER BY c.path, c.quick_key LIMIT " +
                          std::to_string(pageRows);
  std::string afterPath, afterKey;  // before every path: '' sorts first
  std::vector<RecordedCopy> page;
  size_t read = 0;
  do {
    page.clear();
    read = 0;
    forEachRow(sql, {destId, afterPath, afterKey}, [&](const Row& row) {
      ++read;
      if (row.size() >= 2 && row[0] && row[1]) afterKey = *row[0], afterPath = *row[1];
      ManifestRows::Reader r(row);
      RecordedCopy copy{r.text(0), r.text(1), r.number(2), r.optionalText(3).value_or("")};
      if (r.ok()) page.push_back(std::move(copy));
    });
    for (const RecordedCopy& copy : page) {
      if (!each(copy)) return;
    }
  } while (read == pageRows);
}

std::vector<Manifest::RecordedCopy> Manifest::verifiedCopiesSample(const std::string& destId,
                                                                   int limit) const {
  std::vector<RecordedCopy> out;
  forEachRow(copiesAtDest(destId) + " LIMIT " + std::to_string(limit), {destId}, [&out](const Row& row) {
    ManifestRows::Reader r(row);
    RecordedCopy copy{r.text(0), r.text(1), r.number(2), r.optionalText(3).value_or("")};
    if (r.ok()) out.push_back(std::move(copy));
  });
  return out;
}

Status<Manifest::Error> Manifest::markCopyMissing(const std::string& quickKey, const std::string& destId) {
  return run("UPDATE copies SET verified_at = NULL WHERE quick_key = ? AND dest_id = ?", {quickKey, destId});
}

Status<Manifest::Error> Manifest::recordProvenSource(const std::string& quickKey, int64_t size,
                                                     int64_t mtimeMicros) {
  return run("INSERT OR IGNORE INTO proven_sources (quick_key, size, mtime_us) VALUES (?,?,?)",
             {quickKey, decimal(size), decimal(mtimeMicros)});
}

Manifest::SourceProof Manifest::sourceProof(const std::string& quickKey, int64_t size,
                                            int64_t mtimeMicros) const {
  const auto rows = queryRows(
      "SELECT MAX(size = ? AND mtime_us = ?) FROM proven_sources WHERE quick_key = ?",
      {decimal(size), decimal(mtimeMicros), quickKey});
  const auto match = rows.empty() || rows[0].empty() ? std::nullopt : ManifestConnection::integerOf(rows[0][0]);
  if (!match) return SourceProof::none;
  return *match == 1 ? SourceProof::same : SourceProof::changed;
}

}  // namespace qf
