#include "engine/core/manifest_schema.h"

#include <sqlite3.h>

#include "engine/core/manifest_connection.h"
#include "engine/core/manifest_counts.h"

namespace qf::ManifestSchema {

namespace {

const char* const files =
    "CREATE TABLE IF NOT EXISTS files (\n"
    "    quick_key   TEXT PRIMARY KEY,\n"
    "    sha256      TEXT,\n"
    "    size        INTEGER NOT NULL,\n"
    "    src_name    TEXT NOT NULL,\n"
    "    dest_path   TEXT,\n"
    "    imported_at TEXT NOT NULL\n"
    ")";
const char* const sessions =
    "CREATE TABLE IF NOT EXISTS sessions (\n"
    "    id          INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    started_at  TEXT NOT NULL,\n"
    "    finished_at TEXT,\n"
    "    kind        TEXT NOT NULL,\n"
    "    source      TEXT NOT NULL,\n"
    "    source_uuid TEXT,\n"
    "    discovered  INTEGER,\n"
    "    imported    INTEGER,\n"
    "    skipped     INTEGER,\n"
    "    errors      INTEGER,\n"
    "    bytes       INTEGER,\n"
    "    verified    INTEGER\n"
    ")";
const char* const meta =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT)";
const char* const addVerifiedAt =
    "ALTER TABLE files ADD COLUMN verified_at TEXT";
const char* const addSessionId =
    "ALTER TABLE files ADD COLUMN session_id INTEGER";
const char* const addAlbum =
    "ALTER TABLE files ADD COLUMN album TEXT";
// One row per copy of a file, kept in the order of its key: a file's copies
// are read together, without an index of their own. "sha256" is NULL where
// the copy holds the file's own digest (files.sha256), the usual case; a
// reader takes COALESCE(copies.sha256, files.sha256). Likewise the archive
// copy's "path" is NULL where it is its file's (files.dest_path); a reader
// takes COALESCE(copies.path, files.dest_path). A copy a read found not to
// hold its proven bytes has its verified_at withdrawn and says when
// ("damaged_at") and why ("damage"), until a proven copy takes its place.
const char* const copies =
    "CREATE TABLE IF NOT EXISTS copies (\n"
    "    quick_key   TEXT NOT NULL,\n"
    "    dest_id     TEXT NOT NULL,\n"
    "    path        TEXT, -- NULL: the file's own (files.dest_path)\n"
    "    sha256      TEXT, -- NULL: the file's own (files.sha256)\n"
    "    size        INTEGER,\n"
    "    verified_at TEXT,\n"
    "    damaged_at  TEXT, -- set: found damaged then, not proven since\n"
    "    damage      TEXT, -- what was found\n"
    "    PRIMARY KEY (quick_key, dest_id)\n"
    ") WITHOUT ROWID";
// The columns of "copies" that later versions added, each added to an
// older file's table when missing.
const std::pair<const char*, const char*> copiesColumns[] = {
    {"damaged_at", "ALTER TABLE copies ADD COLUMN damaged_at TEXT"},
    {"damage", "ALTER TABLE copies ADD COLUMN damage TEXT"},
};
const char* const filesDestPathIndex =
    "CREATE INDEX IF NOT EXISTS files_dest_path ON files(dest_path)";
// The copies on drives and remotes by place: an import names a new drive copy
// from the rows of the folder it goes to, without reading the drive's others;
// the copies of one drive or remote are read along it too.
const char* const copiesPlacedIndex =
    "CREATE INDEX IF NOT EXISTS copies_placed ON copies(dest_id, path) WHERE dest_id <> 'archive'";
// The copies found damaged (Manifest::markCopyDamaged): few or none, read by
// every status and every sync.
const char* const copiesDamagedIndex =
    "CREATE INDEX IF NOT EXISTS copies_damaged ON copies(dest_id, path) WHERE damaged_at IS NOT NULL";
// The archive copies taken out of the archive (see ManifestArchive): few or
// none, read by every status.
const char* const copiesEvictedIndex =
    "CREATE INDEX IF NOT EXISTS copies_evicted ON copies(path) WHERE path LIKE 'evicted:%'";
// A copy whose digest is its file's (sha256 NULL) keeps that digest when the
// file's row takes another or goes (a file imported again in place of its
// row, a rebuild, a row another tool changes or deletes): what was proven of
// a copy stays what it was. The REPLACE of an import deletes the old row
// without delete triggers, hence the one before each insert.
// The same for the path an archive copy shares with its file (path NULL),
// when the file's row takes another path or goes.
const char* const copyPathTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS files_keep_copy_paths_insert BEFORE INSERT ON files\n"
    "BEGIN\n"
    "UPDATE copies SET path = (SELECT f.dest_path FROM files f WHERE f.quick_key = NEW.quick_key)\n"
    " WHERE quick_key = NEW.quick_key AND path IS NULL\n"
    "  AND EXISTS (SELECT 1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.dest_path IS NOT NEW.dest_path);\n"
    "END",
    "CREATE TRIGGER IF NOT EXISTS files_keep_copy_paths_update BEFORE UPDATE OF quick_key, dest_path ON files\n"
    " WHEN OLD.dest_path IS NOT NEW.dest_path OR OLD.quick_key IS NOT NEW.quick_key\n"
    "BEGIN\n"
    "UPDATE copies SET path = OLD.dest_path WHERE quick_key = OLD.quick_key AND path IS NULL;\n"
    "END",
    "CREATE TRIGGER IF NOT EXISTS files_keep_copy_paths_delete BEFORE DELETE ON files\n"
    "BEGIN\n"
    "UPDATE copies SET path = OLD.dest_path WHERE quick_key = OLD.quick_key AND path IS NULL;\n"
    "END",
};
const char* const copyDigestTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS files_keep_copy_digests_insert BEFORE INSERT ON files\n"
    "BEGIN\n"
    "UPDATE copies SET sha256 = (SELECT f.sha256 FROM files f WHERE f.quick_key = NEW.quick_key)\n"
    " WHERE quick_key = NEW.quick_key AND sha256 IS NULL\n"
    "  AND EXISTS (SELECT 1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.sha256 IS NOT NEW.sha256);\n"
    "END",
    "CREATE TRIGGER IF NOT EXISTS files_keep_copy_digests_update BEFORE UPDATE OF sha256 ON files\n"
    " WHEN OLD.sha256 IS NOT NEW.sha256\n"
    "BEGIN\n"
    "UPDATE copies SET sha256 = OLD.sha256 WHERE quick_key = OLD.quick_key AND sha256 IS NULL;\n"
    "END",
    "CREATE TRIGGER IF NOT EXISTS files_keep_copy_digests_delete BEFORE DELETE ON files\n"
    "BEGIN\n"
    "UPDATE copies SET sha256 = OLD.sha256 WHERE quick_key = OLD.quick_key AND sha256 IS NULL;\n"
    "END",
};
const char* const filesImportedAtIndex =
    "CREATE INDEX IF NOT EXISTS files_imported_at ON files(imported_at, size)";
const char* const libraryMarks =
    "CREATE TABLE IF NOT EXISTS library_marks (\n"
    "    quick_key  TEXT PRIMARY KEY,\n"
    "    hidden_at  TEXT,\n"
    "    deleted_at TEXT,\n"
    "    purged_at  TEXT,\n"
    "    gphotos_listed_at TEXT\n"
    ")";
const char* const libraryTags =
    "CREATE TABLE IF NOT EXISTS library_tags (\n"
    "    quick_key TEXT NOT NULL,\n"
    "    tag       TEXT NOT NULL COLLATE NOCASE,\n"
    "    added_at  TEXT,\n"
    "    PRIMARY KEY (quick_key, tag)\n"
    ")";
const char* const libraryTagsTagIndex =
    "CREATE INDEX IF NOT EXISTS library_tags_tag ON library_tags(tag)";
// Kept in the order of its key, without a row id: its key is not stored a
// second time in an index of its own.
const char* const libraryRatings =
    "CREATE TABLE IF NOT EXISTS library_ratings (\n"
    "    quick_key TEXT NOT NULL PRIMARY KEY,\n"
    "    rating    INTEGER,\n"
    "    pick      INTEGER\n"
    ") WITHOUT ROWID";
const char* const tagAlbums =
    "CREATE TABLE IF NOT EXISTS tag_albums (\n"
    "    tag   TEXT PRIMARY KEY COLLATE NOCASE,\n"
    "    album TEXT NOT NULL\n"
    ")";
const char* const tagAlbumDone =
    "CREATE TABLE IF NOT EXISTS tag_album_done (\n"
    "    quick_key TEXT NOT NULL,\n"
    "    album     TEXT NOT NULL,\n"
    "    PRIMARY KEY (quick_key, album)\n"
    ")";
const char* const sourceTags =
    "CREATE TABLE IF NOT EXISTS source_tags (\n"
    "    kind  TEXT NOT NULL,\n"
    "    ident TEXT NOT NULL,\n"
    "    tag   TEXT NOT NULL COLLATE NOCASE,\n"
    "    PRIMARY KEY (kind, ident, tag)\n"
    ")";
const char* const passThrough =
    "CREATE TABLE IF NOT EXISTS pass_through (\n"
    "    quick_key TEXT PRIMARY KEY\n"
    ")";
// Which pass is sending which file to which offsite destination right now
// (Manifest::claimUploads); rows live only while a send is under way.
const char* const uploadClaims =
    "CREATE TABLE IF NOT EXISTS upload_claims (\n"
    "    quick_key  TEXT NOT NULL,\n"
    "    dest_id    TEXT NOT NULL,\n"
    "    owner      TEXT NOT NULL,\n"
    "    claimed_at TEXT NOT NULL,\n"
    "    PRIMARY KEY (quick_key, dest_id)\n"
    ")";
// The source files whose bytes an import proved, with their size and
// modification time (microseconds since 1970) at that moment: a file is
// deleted from a card or camera only while it still has them.
const char* const provenSources =
    "CREATE TABLE IF NOT EXISTS proven_sources (\n"
    "    quick_key TEXT NOT NULL,\n"
    "    size      INTEGER NOT NULL,\n"
    "    mtime_us  INTEGER NOT NULL,\n"
    "    PRIMARY KEY (quick_key, size, mtime_us)\n"
    ")";
// The source files a read found holding other bytes than their copies: the
// digest of the bytes that read gave (NULL when it gave none), when and where
// it was found. Such a file counts as not imported on every road until its
// true bytes are its copies'.
const char* const differingSources =
    "CREATE TABLE IF NOT EXISTS differing_sources (\n"
    "    quick_key TEXT NOT NULL PRIMARY KEY,\n"
    "    sha256    TEXT,\n"
    "    found_at  TEXT NOT NULL,\n"
    "    found_in  TEXT NOT NULL\n"
    ") WITHOUT ROWID";
// Only the "files" rows written since the last backfill (a REPLACE gives a
// row a new rowid): the highest rowid it saw is kept in "meta", so an open
// reads what changed, not the whole table (and an open after no change
// writes nothing). The highest rowid is read as the last row, one seek:
// MAX(rowid) under a HAVING or a WHERE is taken as an aggregate over every
// row. The engine writes an archive row
// with every file; the rows it adds are those another tool or an older
// engine wrote.
const char* const archiveBackfill =
    "INSERT OR IGNORE INTO copies\n"
    " (quick_key, dest_id, path, size, verified_at)\n"
    " SELECT quick_key, 'archive', NULL, size, verified_at\n"
    " FROM files WHERE dest_path IS NOT NULL AND rowid >\n"
    "  COALESCE((SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'archive_backfill_rowid'), 0);\n"
    "INSERT OR REPLACE INTO meta (key, value)\n"
    " SELECT 'archive_backfill_rowid', last FROM\n"
    "  (SELECT rowid AS last FROM files ORDER BY rowid DESC LIMIT 1)\n"
    " WHERE last IS NOT\n"
    "  (SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'archive_backfill_rowid')";

}  // namespace

const char* const cameraFilesTable =
    "CREATE TABLE IF NOT EXISTS camera_files (\n"
    "    camera    TEXT NOT NULL,\n"
    "    folder    TEXT NOT NULL,\n"
    "    name      TEXT NOT NULL,\n"
    "    size_kb   INTEGER NOT NULL,\n"
    "    seen_at   TEXT NOT NULL,\n"
    "    PRIMARY KEY (camera, folder, name, size_kb)\n"
    ") WITHOUT ROWID";

std::set<std::string> columnNames(sqlite3* db, const std::string& table) {
  std::set<std::string> names;
  for (const auto& row : ManifestConnection::queryRows(db, "PRAGMA table_info(" + table + ")")) {
    if (row.size() > 1 && row[1]) names.insert(*row[1]);
  }
  return names;
}

namespace {

// Whether `table` exists and has a row id (is not WITHOUT ROWID).
bool rowidTable(sqlite3* db, const std::string& table) {
  sqlite3_stmt* stmt = nullptr;
  const bool prepared =
      sqlite3_prepare_v2(db, ("SELECT rowid FROM " + table).c_str(), -1, &stmt, nullptr) == SQLITE_OK;
  sqlite3_finalize(stmt);
  return prepared;
}

// Whether "copies" is an older file's: a table with a row id (before version
// 2) or one whose path cannot be NULL (before version 3).
bool olderCopies(sqlite3* db) {
  if (rowidTable(db, "copies")) return true;
  for (const auto& row : ManifestConnection::queryRows(db, "PRAGMA table_info(copies)")) {
    if (row.size() > 3 && row[1] == std::optional<std::string>("path")) return row[3] != std::optional<std::string>("0");
  }
  return false;
}

// Drops the triggers of other tables that name `table` (one of the schema's
// own names). The open makes them again, and counts again what they keep;
// while they name it, the table cannot be replaced by one renamed to its name.
Status<ManifestError> dropTriggersNaming(sqlite3* db, const std::string& table) {
  for (const auto& row : ManifestConnection::queryRows(
           db, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name <> ?1 AND instr(sql, ?1) > 0",
           {table})) {
    if (row.empty() || !row[0]) continue;
    if (auto done = ManifestConnection::exec(db, "DROP TRIGGER \"" + *row[0] + "\""); !done) return done;
  }
  return Done{};
}

// The statement `create` (CREATE TABLE IF NOT EXISTS `table` ...) for a
// table named `other` instead.
std::string createAs(const char* create, const std::string& table, const std::string& other) {
  std::string sql = create;
  const std::string named = "IF NOT EXISTS " + table + " ";
  return sql.replace(sql.find(named), named.size(), other + " ");
}

// An older file's `table` (with a row id, its key in an index of its own)
// made again by `create` without a row id, with its `columns`. A row without
// a key, which only another tool can write (an older "library_ratings" let
// its key be NULL), names no photo and is left out.
Status<ManifestError> keyOnly(sqlite3* db, const char* create, const std::string& table, const std::string& columns,
                              const std::string& key) {
  if (!rowidTable(db, table)) return Done{};
  if (auto done = dropTriggersNaming(db, table); !done) return done;
  for (const std::string& sql : {
           createAs(create, table, table + "_keyed"),
           "INSERT INTO " + table + "_keyed (" + columns + ")\n SELECT " + columns + " FROM " + table + " WHERE " +
               key + " IS NOT NULL",
           "DROP TABLE " + table,
           "ALTER TABLE " + table + "_keyed RENAME TO " + table,
       }) {
    if (auto done = ManifestConnection::exec(db, sql); !done) return done;
  }
  return Done{};
}

// The tables that an older file keeps with a row id.
bool rowidTables(sqlite3* db) { return rowidTable(db, "library_ratings") || rowidTable(db, "camera_files"); }

// An older file's "copies" (a table with a row id, its key in an index of its
// own, the file's digest and archive path written again in every row) made
// again as the table above: the rows copied in key order along the old key's
// index (no sort, so no memory that grows with the file), each digest equal
// to the file's and each archive path equal to its file's left NULL. Its
// indexes and triggers go with the old table; the open makes them again and
// counts again what the triggers kept.
Status<ManifestError> clusterCopies(sqlite3* db) {
  if (!olderCopies(db)) return Done{};
  if (auto done = dropTriggersNaming(db, "copies"); !done) return done;
  const std::string create = createAs(copies, "copies", "copies_clustered");
  for (const std::string& sql : {
           create,
           std::string("INSERT INTO copies_clustered (quick_key, dest_id, path, sha256, size, verified_at)\n"
                       " SELECT c.quick_key, c.dest_id,\n"
                       "        CASE WHEN c.dest_id = 'archive' THEN NULLIF(c.path,\n"
                       "          (SELECT f.dest_path FROM files f WHERE f.quick_key = c.quick_key)) ELSE c.path END,\n"
                       "        NULLIF(c.sha256, (SELECT f.sha256 FROM files f WHERE f.quick_key = c.quick_key)),\n"
                       "        c.size, c.verified_at\n"
                       " FROM copies c ORDER BY c.quick_key, c.dest_id"),
           std::string("DROP TABLE copies"),
           std::string("ALTER TABLE copies_clustered RENAME TO copies"),
       }) {
    if (auto done = ManifestConnection::exec(db, sql); !done) return done;
  }
  return Done{};
}

Status<ManifestError> applyAll(sqlite3* db, bool backfill) {
  for (const char* sql : {files, sessions, meta}) {
    if (auto done = ManifestConnection::exec(db, sql); !done) return done;
  }
  // An older engine's objects that call its functions first: while they are
  // there, no statement that writes "files" can run.
  if (auto done = dropFunctionCalls(db); !done) return done;
  const std::set<std::string> present = columnNames(db, "files");
  const std::pair<const char*, const char*> migrations[] = {
      {"verified_at", addVerifiedAt}, {"session_id", addSessionId}, {"album", addAlbum}};
  for (const auto& [column, sql] : migrations) {
    if (present.count(column)) continue;
    if (auto done = ManifestConnection::exec(db, sql); !done) return done;
  }
  // Stamped before the counts are made again, which then read the stamps.
  if (auto done = ensureStamps(db); !done) return done;
  if (auto done = stampFiles(db); !done) return done;
  if (auto done = clusterCopies(db); !done) return done;
  if (auto done = keyOnly(db, libraryRatings, "library_ratings", "quick_key, rating, pick", "quick_key"); !done) {
    return done;
  }
  if (auto done = keyOnly(db, cameraFilesTable, "camera_files", "camera, folder, name, size_kb, seen_at", "camera");
      !done) {
    return done;
  }
  if (auto done = ManifestConnection::exec(db, copies); !done) return done;
  const std::set<std::string> copyColumns = columnNames(db, "copies");
  for (const auto& [column, sql] : copiesColumns) {
    if (copyColumns.count(column)) continue;
    if (auto done = ManifestConnection::exec(db, sql); !done) return done;
  }
  for (const char* sql : {copiesDamagedIndex, filesDestPathIndex, copiesPlacedIndex, copiesEvictedIndex,
                          filesImportedAtIndex, libraryMarks, libraryTags, libraryTagsTagIndex,
                          libraryRatings, tagAlbums, tagAlbumDone, sourceTags, passThrough,
                          uploadClaims, provenSources, differingSources}) {
    if (auto done = ManifestConnection::exec(db, sql); !done) return done;
  }
  for (const char* sql : copyDigestTriggers) {
    if (auto done = ManifestConnection::exec(db, sql); !done) return done;
  }
  for (const char* sql : copyPathTriggers) {
    if (auto done = ManifestConnection::exec(db, sql); !done) return done;
  }
  if (auto done = ensureLibraryOrder(db); !done) return done;
  if (auto done = ensureLibraryMarked(db); !done) return done;
  if (auto done = ManifestCounts::ensure(db); !done) return done;
  if (auto done = ensureCensus(db); !done) return done;
  if (auto done = ensureLibraryTagCounts(db); !done) return done;
  if (auto done = ensureLibraryYears(db); !done) return done;
  if (versionOf(db) != version) {
    if (auto done = ManifestConnection::exec(db, "PRAGMA user_version = " + std::to_string(version)); !done) {
      return done;
    }
  }
  if (!backfill) return Done{};
  // The backfill's INSERT OR IGNORE of rows that exist leaves what the
  // triggers kept of them, cleared with the rest.
  if (auto done = ManifestConnection::exec(db, archiveBackfill); !done) return done;
  return clearStashes(db);
  return Done{};
}

// Whether the open must write: the backfill always does; so do a file of
// an older version, rows waiting for their stamps and a "copies" with a row
// id. Such an open takes the write lock first, waiting like any writer,
// instead of failing when its read turns into a write while another
// connection writes.
bool writes(sqlite3* db, bool backfill) {
  if (backfill || versionOf(db) != version) return true;
  return !columnNames(db, "files").count("day_folder") || unstampedFiles(db) || olderCopies(db) || rowidTables(db) ||
         columnNames(db, "differing_sources").empty();
}

}  // namespace

std::optional<int64_t> versionOf(sqlite3* db) {
  const auto rows = ManifestConnection::queryRows(db, "PRAGMA user_version");
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  return ManifestConnection::integerOf(rows[0][0]);
}

bool olderRecords(sqlite3* db) {
  const auto found = versionOf(db);
  return found && *found < version && !columnNames(db, "files").empty();
}

ManifestError newerVersion(int64_t found) {
  return ManifestError::sql("written by a newer version of Quietframe (schema version " + std::to_string(found) +
                            ", this engine reads up to " + std::to_string(version) +
                            "); install that version or newer");
}

Status<ManifestError> bringUpToDate(sqlite3* db, bool backfill) {
  // A later engine's file is left as it is: its schema may mean what this
  // engine cannot keep.
  const auto found = versionOf(db);
  if (found && *found > version) return newerVersion(*found);
  // One write transaction for the whole schema: a new file costs one commit
  // (one set of device flushes) instead of one per statement, and a failure
  // leaves the file as it was. The statements themselves stay idempotent, so
  // an open of a current file without the backfill only reads: its
  // transaction stays deferred and never takes the write lock. The backfill
  // always writes, so with it the lock is taken first, waiting like any writer.
  // The upgrades to versions 2 and 3 leave pages free; the one to version 4
  // only adds columns and triggers, and a VACUUM of a large file costs
  // minutes.
  const bool shrinking = olderCopies(db) || rowidTables(db) || (found && *found >= 1 && *found < 3);
  if (auto begun = ManifestConnection::exec(db, writes(db, backfill) ? "BEGIN IMMEDIATE" : "BEGIN"); !begun) {
    return begun;
  }
  if (auto done = applyAll(db, backfill); !done) {
    ManifestConnection::exec(db, "ROLLBACK");
    return done;
  }
  if (auto committed = ManifestConnection::exec(db, "COMMIT"); !committed) {
    ManifestConnection::exec(db, "ROLLBACK");
    return committed;
  }
  // An upgrade leaves pages free in the file: making "copies" again left the
  // old table's, more than the new table takes; later versions dropped a
  // table and an index's key. They are given back once, here. A VACUUM that
  // cannot run (another connection reads, the disk is full) changes nothing;
  // the file stays sound and its free pages are used again as it grows.
  if (shrinking) (void)ManifestConnection::exec(db, "VACUUM");
  return Done{};
}

}  // namespace qf::ManifestSchema
