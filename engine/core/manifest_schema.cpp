#include "engine/core/manifest_schema.h"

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
const char* const copies =
    "CREATE TABLE IF NOT EXISTS copies (\n"
    "    quick_key   TEXT NOT NULL,\n"
    "    dest_id     TEXT NOT NULL,\n"
    "    path        TEXT NOT NULL,\n"
    "    sha256      TEXT,\n"
    "    size        INTEGER,\n"
    "    verified_at TEXT,\n"
    "    PRIMARY KEY (quick_key, dest_id)\n"
    ")";
const char* const filesDestPathIndex =
    "CREATE INDEX IF NOT EXISTS files_dest_path ON files(dest_path)";
// Indexes for the readers that go through every file or every copy (the
// status document, the protection totals, the pending lists). They change no
// stored row.
const char* const copiesVerifiedIndex =
    "CREATE INDEX IF NOT EXISTS copies_verified ON copies(quick_key, verified_at, dest_id)";
const char* const copiesDestIndex =
    "CREATE INDEX IF NOT EXISTS copies_dest ON copies(dest_id, verified_at)";
// The copies on drives and remotes by place: an import names a new drive copy
// from the rows of the folder it goes to, without reading the drive's others.
const char* const copiesPlacedIndex =
    "CREATE INDEX IF NOT EXISTS copies_placed ON copies(dest_id, path) WHERE dest_id <> 'archive'";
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
const char* const libraryRatings =
    "CREATE TABLE IF NOT EXISTS library_ratings (\n"
    "    quick_key TEXT PRIMARY KEY,\n"
    "    rating    INTEGER,\n"
    "    pick      INTEGER\n"
    ")";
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
    " (quick_key, dest_id, path, sha256, size, verified_at)\n"
    " SELECT quick_key, 'archive', dest_path, sha256, size,\n"
    "        verified_at\n"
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
    ")";

std::set<std::string> columnNames(sqlite3* db, const std::string& table) {
  std::set<std::string> names;
  for (const auto& row : ManifestConnection::queryRows(db, "PRAGMA table_info(" + table + ")")) {
    if (row.size() > 1 && row[1]) names.insert(*row[1]);
  }
  return names;
}

namespace {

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
  for (const char* sql : {copies, filesDestPathIndex, copiesVerifiedIndex, copiesDestIndex,
                          copiesPlacedIndex, filesImportedAtIndex, libraryMarks, libraryTags,
                          libraryTagsTagIndex, libraryRatings, tagAlbums, tagAlbumDone, sourceTags,
                          passThrough, uploadClaims, provenSources}) {
    if (auto done = ManifestConnection::exec(db, sql); !done) return done;
  }
  if (auto done = ensureLibraryOrder(db); !done) return done;
  if (auto done = ManifestCounts::ensure(db); !done) return done;
  if (auto done = ensureCensus(db); !done) return done;
  if (auto done = ensureLibraryTagCounts(db); !done) return done;
  if (auto done = ensureLibraryYears(db); !done) return done;
  if (versionOf(db) != version) {
    if (auto done = ManifestConnection::exec(db, "PRAGMA user_version = " + std::to_string(version)); !done) {
      return done;
    }
  }
  if (backfill) return ManifestConnection::exec(db, archiveBackfill);
  return Done{};
}

// Whether the open must write: the backfill always does; so do a file of
// an older version and rows waiting for their stamps. Such an open takes
// the write lock first, waiting like any writer, instead of failing when
// its read turns into a write while another connection writes.
bool writes(sqlite3* db, bool backfill) {
  if (backfill || versionOf(db) != version) return true;
  return !columnNames(db, "files").count("day_folder") || unstampedFiles(db);
}

}  // namespace

std::optional<int64_t> versionOf(sqlite3* db) {
  const auto rows = ManifestConnection::queryRows(db, "PRAGMA user_version");
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  return ManifestConnection::integerOf(rows[0][0]);
}

ManifestError newerVersion(int64_t found) {
  return ManifestError::sql("written by a newer version of Quietframe (schema version " + std::to_string(found) +
                            ", this engine reads up to " + std::to_string(version) +
                            "); install that version or newer");
}

Status<ManifestError> bringUpToDate(sqlite3* db, bool backfill) {
  // A later engine's file is left as it is: its schema may mean what this
  // engine cannot keep.
  if (const auto found = versionOf(db); found && *found > version) return newerVersion(*found);
  // One write transaction for the whole schema: a new file costs one commit
  // (one set of device flushes) instead of one per statement, and a failure
  // leaves the file as it was. The statements themselves stay idempotent, so
  // an open of a current file without the backfill only reads: its
  // transaction stays deferred and never takes the write lock. The backfill
  // always writes, so with it the lock is taken first, waiting like any writer.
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
  return Done{};
}

}  // namespace qf::ManifestSchema
