// Manifest: the files, their copies and the copy counts.
#include <sqlite3.h>

#include "engine/core/manifest.h"
#include "engine/core/manifest_counts.h"
#include "engine/core/manifest_rows.h"
#include "engine/core/manifest_schema.h"
#include "engine/core/manifest_sql.h"

namespace qf {

using ManifestConnection::decimal;

namespace {

// A digest equal to the file's, and an archive path equal to the file's, are
// stored as NULL (see the table "copies").
const char* const copyUpsert =
    "INSERT OR REPLACE INTO copies\n"
    " (quick_key, dest_id, path, sha256, size, verified_at)\n"
    " VALUES (?1, ?2,\n"
    "  CASE WHEN ?2 = 'archive' THEN NULLIF(?3, (SELECT dest_path FROM files WHERE quick_key = ?1)) ELSE ?3 END,\n"
    "  NULLIF(?4, (SELECT sha256 FROM files WHERE quick_key = ?1)), ?5, ?6)";

}  // namespace

// Records a file in two steps: its own row in "files", then its archive copy in "copies", both
// with the same verifiedAt. A failure of the first statement is returned before the second runs.
Status<Manifest::Error> Manifest::recordImport(const ImportRecord& r) {
  const Param session = r.sessionId ? decimal(*r.sessionId) : std::nullopt;
  auto done = run(
      "INSERT OR REPLACE INTO files\n"
      " (quick_key, sha256, size, src_name, dest_path, imported_at,\n"
      "  verified_at, session_id, album, ext, day_folder)\n"
      " VALUES (?,?,?,?,?,?,?,?,?,?,?)",
      {r.quickKey, r.sha256, decimal(r.size), r.srcName, r.destPath, r.importedAt, r.verifiedAt,
       session, r.album, ManifestSchema::extStamp(r.srcName), ManifestSchema::dayFolderStamp(r.destPath)});
  if (!done) return done;
  // Must follow the "files" row, since copyUpsert looks up that row's dest_path and sha256. Both
  // match here, so the copy stores NULL for each. Without the row, NULLIF would compare with NULL
  // and keep the full values.
  return run(copyUpsert, {r.quickKey, "archive", r.destPath, r.sha256, decimal(r.size), r.verifiedAt});
}

// The upsert replaces a conflicting row whole, so columns it does not list, such as damaged_at,
// fall back to their defaults.
Status<Manifest::Error> Manifest::recordCopy(const CopyRecord& c) {
  return run(copyUpsert, {c.quickKey, c.destId, c.path, c.sha256, decimal(c.size), c.verifiedAt});
}

Status<Manifest::Error> Manifest::stampVerified(const std::string& quickKey,
                                                const std::string& destId,
                                                const std::string& at) {
  // A copy proven again is no longer the damaged one it may have been.
  auto done = run("UPDATE copies SET verified_at=?, damaged_at=NULL, damage=NULL WHERE quick_key=? AND dest_id=?",
                  {at, quickKey, destId});
  // The archive's verification time is held in both tables, so only "archive" goes on to the
  // second update.
  if (!done || destId != "archive") return done;
  return run("UPDATE files SET verified_at=? WHERE quick_key=?", {at, quickKey});
}

// False can also mean that the read met a damaged page; damage() tells the two apart.
bool Manifest::knows(const std::string& quickKey) const {
  return !queryRows("SELECT 1 FROM files WHERE quick_key = ?", {quickKey}).empty();
}

bool Manifest::destPathTaken(const std::string& destPath) const {
  return scalarInt("SELECT COUNT(*) FROM files WHERE dest_path = ?", {destPath}) > 0;
}

// Copies on other destinations keep their rows. Until "files" has their quick_key again, allCopies
// leaves them out and a digest stored as NULL has nothing to be filled from.
Status<Manifest::Error> Manifest::deleteFilesForRebuild() {
  auto done = run("DELETE FROM files");
  if (!done) return done;
  return run("DELETE FROM copies WHERE dest_id='archive'");
}

// Undoes the NULL shorthand of copyUpsert: an archive copy with no path of its own comes back with
// the file's dest_path. The inner join drops copies whose file has no row.
std::vector<Manifest::CopyRow> Manifest::allCopies() const {
  std::vector<CopyRow> out;
  for (const auto& row : queryRows("SELECT c.quick_key, c.dest_id, COALESCE(c.path, f.dest_path),\n"
                                   "       COALESCE(c.sha256, f.sha256),\n"
                                   "       COALESCE(c.size, f.size), c.damaged_at IS NOT NULL\n"
                                   " FROM copies c JOIN files f USING (quick_key)")) {
    ManifestRows::Reader r(row);
    CopyRow copy{r.text(0), r.text(1), r.text(2), r.optionalText(3), r.number(4), r.number(5) == 1};
    // Asked after the columns are read; a row that fails is skipped and the rest still count.
    if (r.ok()) out.push_back(std::move(copy));
  }
  return out;
}

// The counts below are read from the kept counts (ManifestCounts); each
// query stays as the answer when those cannot be trusted.
Manifest::Stats Manifest::stats() const {
  if (const auto kept = ManifestCounts::read(*this, "files")) return {kept->n, kept->bytes};
  Stats out;
  sqlite3_stmt* stmt = nullptr;
  // SUM over an empty table is NULL, hence the COALESCE to 0.
  if (sqlite3_prepare_v2(db_.get(), "SELECT COUNT(*), COALESCE(SUM(size),0) FROM files", -1,
                         &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return out;
  }
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    out.files = sqlite3_column_int64(stmt, 0);
    out.bytes = sqlite3_column_int64(stmt, 1);
  }
  sqlite3_finalize(stmt);
  return out;
}

// With verified copies on the archive and two drives this gives 3, or 2 when countingArchive is
// false.
int64_t Manifest::verifiedCopiesCount(const std::string& quickKey, bool countingArchive) const {
  std::string sql = "SELECT COUNT(*) FROM copies WHERE quick_key=? AND verified_at IS NOT NULL";
  if (!countingArchive) sql += " AND dest_id != 'archive'";
  return scalarInt(sql, {quickKey});
}

int64_t Manifest::destVerifiedCount(const std::string& destId) const {
  if (const auto kept = ManifestCounts::read(*this, "verified_copies", destId)) return kept->n;
  return scalarInt("SELECT COUNT(*) FROM copies WHERE " + ManifestSql::destIs("dest_id", destId) +
                       " AND verified_at IS NOT NULL",
                   {destId});
}

// The archive is listed too when verified, and the query sets no order.
std::vector<std::string> Manifest::verifiedDestinations(const std::string& quickKey) const {
  std::vector<std::string> out;
  for (const auto& row : queryRows(
           "SELECT dest_id FROM copies WHERE quick_key=? AND verified_at IS NOT NULL", {quickKey})) {
    if (!row.empty() && row[0]) out.push_back(*row[0]);
  }
  return out;
}

// Counts the stamp on the file's own row, which stampVerified sets only for "archive"; verifying a
// copy elsewhere does not raise it.
int64_t Manifest::verifiedFilesCount() const {
  if (const auto kept = ManifestCounts::read(*this, "verified_files")) return kept->n;
  return scalarInt("SELECT COUNT(*) FROM files WHERE verified_at IS NOT NULL");
}

}  // namespace qf
