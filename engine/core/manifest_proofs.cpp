// Manifest: what a verdict and a delete check again before they trust a row:
// the copies recorded at one destination, and the source files proven.
#include "engine/core/manifest.h"
#include "engine/core/manifest_rows.h"
#include "engine/core/manifest_sql.h"

namespace qf {

using ManifestConnection::decimal;

namespace {

// Copies joined to their file: a column the copy leaves null (path, size, digest) is read from the
// file row, and a copy without a file row drops out of the inner join. The text ends inside the
// WHERE clause, so callers append further conditions or a LIMIT, and they bind the destination
// first.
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
  // A row that cannot be read in full is dropped, not returned half filled. A digest missing from
  // both the copy and its file is no such failure: it comes back as empty text.
  auto take = [&out](const Row& row) {
    ManifestRows::Reader r(row);
    RecordedCopy copy{r.text(0), r.text(1), r.number(2), r.optionalText(3).value_or("")};
    if (r.ok()) out.push_back(std::move(copy));
  };
  // No list means the whole destination, while an empty list runs no query and returns nothing.
  if (!keys) {
    forEachRow(copiesAtDest(destId), {destId}, take);
    return out;
  }
  for (const std::string& key : *keys)
    forEachRow(copiesAtDest(destId) + " AND c.quick_key = ?", {destId, key}, take);
  return out;
}

// The copy handed to `each` lives in a page buffer that is reused, so a caller that wants it after
// the call must copy it. Only copies with a path of their own are walked: a null path makes the
// row comparison null, which filters the row out.
void Manifest::eachVerifiedCopyAt(const std::string& destId,
                                  const std::function<bool(const RecordedCopy&)>& each) const {
  // Pages follow the index of placed copies (dest_id, path, key), each
  // starting after the last row of the one before: no row is read twice and
  // none is sorted, and rows changed meanwhile lie behind the walk.
  constexpr size_t pageRows = 1000;
  // The pair is compared as a whole: after a page that ended at ('/a', 'k5'), the copy ('/a',
  // 'k6') comes next, then the later paths. Comparing the path alone would lose the rest of the
  // copies that share it.
  const std::string sql = copiesAtDest(destId) +
                          "\n AND (c.path, c.quick_key) > (?, ?)\n ORDER BY c.path, c.quick_key LIMIT " +
                          std::to_string(pageRows);
  // The page's copies are written over from page to page, so that their
  // texts keep their buffers: a walk of a million copies allocates no more
  // than its first page does.
  std::string afterPath, afterKey;  // before every path: '' sorts first
  std::vector<RecordedCopy> page;
  size_t read = 0, kept = 0;
  do {
    read = 0;
    kept = 0;
    forEachRow(sql, {destId, afterPath, afterKey}, [&](const Row& row) {
      // Counts rows that are dropped below as well, because the loop goes on only after a full
      // page: 1000 rows read with 999 kept must still lead to the next page.
      ++read;
      if (row.size() < 3 || !row[0] || !row[1]) return;
      // The position moves before the size is checked. If a row with an unreadable size did not
      // move it, a full page of such rows would be read again without end.
      afterKey.assign(*row[0]);
      afterPath.assign(*row[1]);
      const auto size = ManifestConnection::integerOf(row[2]);
      if (!size) return;
      if (kept == page.size()) page.emplace_back();
      RecordedCopy& copy = page[kept++];
      copy.quickKey.assign(*row[0]);
      copy.path.assign(*row[1]);
      copy.size = *size;
      // The slot may still hold the digest of a copy from the page before, so a missing one has to
      // be cleared.
      if (row.size() >= 4 && row[3]) copy.sha256.assign(*row[3]);
      else copy.sha256.clear();
    });
    // The callbacks run after the page's query has returned, which lets `each` change these rows.
    // The bound is `kept`, not the page's size, since slots past it hold copies of an earlier
    // page.
    for (size_t i = 0; i < kept; ++i) {
      if (!each(page[i])) return;
    }
  } while (read == pageRows);
}

// Without an ORDER BY, SQLite decides which copies come back. Unreadable rows are dropped after
// the limit was applied, so fewer than `limit` may be returned.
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

// The copy's row stays with its path and digest; a null stamp is enough to keep it out of the
// verified queries above.
Status<Manifest::Error> Manifest::markCopyMissing(const std::string& quickKey, const std::string& destId) {
  return run("UPDATE copies SET verified_at = NULL WHERE quick_key = ? AND dest_id = ?", {quickKey, destId});
}

Status<Manifest::Error> Manifest::markCopyDamaged(const std::string& quickKey, const std::string& destId,
                                                  const std::string& at, const std::string& why) {
  auto done = run("UPDATE copies SET verified_at = NULL, damaged_at = ?, damage = ? WHERE quick_key = ? AND dest_id = ?",
                  {at, why, quickKey, destId});
  // The archive's proof is also held in the file row, so both stamps are cleared there. For other
  // destinations the file's own proof stands.
  if (!done || destId != "archive") return done;
  return run("UPDATE files SET verified_at = NULL WHERE quick_key = ?", {quickKey});
}

std::vector<Manifest::DamagedCopy> Manifest::damagedCopies(const std::optional<std::string>& destId) const {
  std::vector<DamagedCopy> out;
  std::string sql =
      "SELECT c.quick_key, c.dest_id, COALESCE(c.path, f.dest_path), c.damaged_at, COALESCE(c.damage, '')\n"
      " FROM copies c JOIN files f USING (quick_key)\n WHERE c.damaged_at IS NOT NULL";
  Params params;
  if (destId) {
    sql += " AND c.dest_id = ?";
    params.push_back(*destId);
  }
  // The 3 names the third result column, so a copy without its own path sorts by its file's path.
  forEachRow(sql + "\n ORDER BY c.dest_id, 3", params, [&out](const Row& row) {
    ManifestRows::Reader r(row);
    DamagedCopy copy{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4)};
    if (r.ok()) out.push_back(std::move(copy));
  });
  return out;
}

// Earlier rows are not overwritten: one key may gather several pairs of size and time, and
// sourceProof looks through them all.
Status<Manifest::Error> Manifest::recordProvenSource(const std::string& quickKey, int64_t size,
                                                     int64_t mtimeMicros) {
  return run("INSERT OR IGNORE INTO proven_sources (quick_key, size, mtime_us) VALUES (?,?,?)",
             {quickKey, decimal(size), decimal(mtimeMicros)});
}

Status<Manifest::Error> Manifest::markSourceDiffers(const std::string& quickKey,
                                                   const std::optional<std::string>& sha256,
                                                   const std::string& foundAt, const std::string& foundIn) {
  return run("INSERT OR REPLACE INTO differing_sources (quick_key, sha256, found_at, found_in) VALUES (?,?,?,?)",
             {quickKey, sha256, foundAt, foundIn});
}

Status<Manifest::Error> Manifest::clearSourceDiffers(const std::string& quickKey) {
  return run("DELETE FROM differing_sources WHERE quick_key = ?", {quickKey});
}

std::optional<Manifest::DifferingSource> Manifest::sourceDiffers(const std::string& quickKey) const {
  const auto rows =
      queryRows("SELECT sha256, found_at, found_in FROM differing_sources WHERE quick_key = ?", {quickKey});
  if (rows.empty()) return std::nullopt;
  ManifestRows::Reader r(rows[0]);
  DifferingSource mark{r.optionalText(0), r.text(1), r.text(2)};
  if (!r.ok()) return std::nullopt;
  return mark;
}

bool Manifest::knowsImported(const std::string& quickKey) const {
  return knows(quickKey) && !sourceDiffers(quickKey);
}

bool Manifest::anySourceDiffers() const {
  return !queryRows("SELECT 1 FROM differing_sources LIMIT 1").empty();
}

// Runs as one transaction, so a digest never changes without its copies. With the file at "wrong"
// and "true" taken, the usb copy keeps "wrong" and is damaged, while the archive copy's null
// digest reads as the file's "true".
Status<Manifest::Error> Manifest::takeTrueBytes(const std::string& quickKey, const std::string& sha256, int64_t size,
                                                int64_t mtimeMicros, const std::string& at, const std::string& why) {
  if (auto begun = beginImmediate(); !begun) return begun;
  // The files row first: its triggers write the old digest into the copies
  // that took the file's, and those copies keep it.
  const std::pair<std::string, Params> steps[] = {
      {"UPDATE files SET sha256 = ?, verified_at = ? WHERE quick_key = ?", {sha256, at, quickKey}},
      {"UPDATE copies SET verified_at = NULL, damaged_at = ?, damage = ? WHERE quick_key = ? AND dest_id <> 'archive'",
       {at, why, quickKey}},
      {"UPDATE copies SET sha256 = NULL, verified_at = ?, damaged_at = NULL, damage = NULL\n"
       " WHERE quick_key = ? AND dest_id = 'archive'",
       {at, quickKey}},
      {"DELETE FROM differing_sources WHERE quick_key = ?", {quickKey}},
      {"INSERT OR IGNORE INTO proven_sources (quick_key, size, mtime_us) VALUES (?,?,?)",
       {quickKey, decimal(size), decimal(mtimeMicros)}},
  };
  // The first failing step undoes those before it; the rollback's own status is ignored so that
  // the caller gets the error that caused it.
  for (const auto& [sql, params] : steps) {
    if (auto done = run(sql, params); !done) {
      (void)rollback();
      return done;
    }
  }
  if (auto committed = commit(); !committed) {
    (void)rollback();
    return committed;
  }
  return Done{};
}

// MAX yields one row even for an unknown key, then null, which means none. With (5, 100) and (7,
// 200) proven, asking for (5, 100) gives 1, same; asking for (5, 200) gives 0, changed, because
// both values must match in one row.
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
