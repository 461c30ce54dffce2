PRAGMA user_version = 6;
CREATE TABLE files (
    quick_key   TEXT PRIMARY KEY,
    sha256      TEXT,
    size        INTEGER NOT NULL,
    src_name    TEXT NOT NULL,
    dest_path   TEXT,
    imported_at TEXT NOT NULL
, verified_at TEXT, session_id INTEGER, album TEXT, ext TEXT, day_folder TEXT);
CREATE TABLE sessions (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    started_at  TEXT NOT NULL,
    finished_at TEXT,
    kind        TEXT NOT NULL,
    source      TEXT NOT NULL,
    source_uuid TEXT,
    discovered  INTEGER,
    imported    INTEGER,
    skipped     INTEGER,
    errors      INTEGER,
    bytes       INTEGER,
    verified    INTEGER
);
CREATE TABLE sqlite_sequence(name,seq);
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);
CREATE INDEX files_unstamped ON files(quick_key) WHERE ext IS NULL OR day_folder IS NULL;
CREATE TRIGGER files_restamp AFTER UPDATE OF src_name, dest_path ON files
 WHEN NEW.ext IS OLD.ext AND NEW.day_folder IS OLD.day_folder
  AND (NEW.src_name IS NOT OLD.src_name OR NEW.dest_path IS NOT OLD.dest_path)
BEGIN
UPDATE files SET ext = NULL, day_folder = NULL WHERE rowid = NEW.rowid;
END;
CREATE TABLE copies (
    quick_key   TEXT NOT NULL,
    dest_id     TEXT NOT NULL,
    path        TEXT, -- NULL: the file's own (files.dest_path)
    sha256      TEXT, -- NULL: the file's own (files.sha256)
    size        INTEGER,
    verified_at TEXT,
    damaged_at  TEXT, -- set: found damaged then, not proven since
    damage      TEXT, -- what was found
    PRIMARY KEY (quick_key, dest_id)
) WITHOUT ROWID;
CREATE INDEX copies_damaged ON copies(dest_id, path) WHERE damaged_at IS NOT NULL;
CREATE INDEX files_dest_path ON files(dest_path);
CREATE INDEX copies_placed ON copies(dest_id, path) WHERE dest_id <> 'archive';
CREATE INDEX copies_evicted ON copies(path) WHERE path LIKE 'evicted:%';
CREATE INDEX files_imported_at ON files(imported_at, size);
CREATE TABLE library_marks (
    quick_key  TEXT PRIMARY KEY,
    hidden_at  TEXT,
    deleted_at TEXT,
    purged_at  TEXT,
    gphotos_listed_at TEXT
);
CREATE TABLE library_tags (
    quick_key TEXT NOT NULL,
    tag       TEXT NOT NULL COLLATE NOCASE,
    added_at  TEXT,
    PRIMARY KEY (quick_key, tag)
);
CREATE INDEX library_tags_tag ON library_tags(tag);
CREATE TABLE library_ratings (
    quick_key TEXT NOT NULL PRIMARY KEY,
    rating    INTEGER,
    pick      INTEGER
) WITHOUT ROWID;
CREATE TABLE tag_albums (
    tag   TEXT PRIMARY KEY COLLATE NOCASE,
    album TEXT NOT NULL
);
CREATE TABLE tag_album_done (
    quick_key TEXT NOT NULL,
    album     TEXT NOT NULL,
    PRIMARY KEY (quick_key, album)
);
CREATE TABLE source_tags (
    kind  TEXT NOT NULL,
    ident TEXT NOT NULL,
    tag   TEXT NOT NULL COLLATE NOCASE,
    PRIMARY KEY (kind, ident, tag)
);
CREATE TABLE pass_through (
    quick_key TEXT PRIMARY KEY
);
CREATE TABLE upload_claims (
    quick_key  TEXT NOT NULL,
    dest_id    TEXT NOT NULL,
    owner      TEXT NOT NULL,
    claimed_at TEXT NOT NULL,
    PRIMARY KEY (quick_key, dest_id)
);
CREATE TABLE proven_sources (
    quick_key TEXT NOT NULL,
    size      INTEGER NOT NULL,
    mtime_us  INTEGER NOT NULL,
    PRIMARY KEY (quick_key, size, mtime_us)
);
CREATE TABLE differing_sources (
    quick_key TEXT NOT NULL PRIMARY KEY,
    sha256    TEXT,
    found_at  TEXT NOT NULL,
    found_in  TEXT NOT NULL
) WITHOUT ROWID;
CREATE TRIGGER files_keep_copy_digests_insert BEFORE INSERT ON files
BEGIN
UPDATE copies SET sha256 = (SELECT f.sha256 FROM files f WHERE f.quick_key = NEW.quick_key)
 WHERE quick_key = NEW.quick_key AND sha256 IS NULL
  AND EXISTS (SELECT 1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.sha256 IS NOT NEW.sha256);
END;
CREATE TRIGGER files_keep_copy_digests_update BEFORE UPDATE OF sha256 ON files
 WHEN OLD.sha256 IS NOT NEW.sha256
BEGIN
UPDATE copies SET sha256 = OLD.sha256 WHERE quick_key = OLD.quick_key AND sha256 IS NULL;
END;
CREATE TRIGGER files_keep_copy_digests_delete BEFORE DELETE ON files
BEGIN
UPDATE copies SET sha256 = OLD.sha256 WHERE quick_key = OLD.quick_key AND sha256 IS NULL;
END;
CREATE TRIGGER files_keep_copy_paths_insert BEFORE INSERT ON files
BEGIN
UPDATE copies SET path = (SELECT f.dest_path FROM files f WHERE f.quick_key = NEW.quick_key)
 WHERE quick_key = NEW.quick_key AND path IS NULL
  AND EXISTS (SELECT 1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.dest_path IS NOT NEW.dest_path);
END;
CREATE TRIGGER files_keep_copy_paths_update BEFORE UPDATE OF quick_key, dest_path ON files
 WHEN OLD.dest_path IS NOT NEW.dest_path OR OLD.quick_key IS NOT NEW.quick_key
BEGIN
UPDATE copies SET path = OLD.dest_path WHERE quick_key = OLD.quick_key AND path IS NULL;
END;
CREATE TRIGGER files_keep_copy_paths_delete BEFORE DELETE ON files
BEGIN
UPDATE copies SET path = OLD.dest_path WHERE quick_key = OLD.quick_key AND path IS NULL;
END;
CREATE INDEX files_library_order ON files(COALESCE(NULLIF(day_folder, ''), substr(imported_at, 1, 10), '') DESC, src_name) WHERE dest_path IS NOT NULL;
CREATE TABLE library_day_counts (
    day   TEXT NOT NULL,
    views INTEGER NOT NULL,
    n     INTEGER NOT NULL,
    PRIMARY KEY (day, views)
) WITHOUT ROWID;
CREATE TABLE replaced_files (quick_key, sha256, size, src_name, dest_path, imported_at, verified_at, ext, day_folder, PRIMARY KEY (quick_key)) WITHOUT ROWID;
CREATE TABLE replaced_library_marks (quick_key, hidden_at, deleted_at, purged_at, PRIMARY KEY (quick_key)) WITHOUT ROWID;
CREATE TRIGGER library_days_file_replaced AFTER INSERT ON files WHEN EXISTS (SELECT 1 FROM replaced_files s WHERE s.quick_key = NEW.quick_key) BEGIN
INSERT INTO library_day_counts (day, views, n) SELECT COALESCE(NULLIF(s.day_folder, ''), substr(s.imported_at, 1, 10), ''), COALESCE((SELECT (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) FROM library_marks m WHERE m.quick_key = s.quick_key), 1), -1 FROM replaced_files s WHERE s.quick_key = NEW.quick_key AND s.quick_key IS NOT NULL AND s.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n - 1;
END;
CREATE TRIGGER library_days_marks_replaced AFTER INSERT ON library_marks WHEN EXISTS (SELECT 1 FROM replaced_library_marks s WHERE s.quick_key = NEW.quick_key) BEGIN
INSERT INTO library_day_counts (day, views, n) SELECT COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), (CASE WHEN s.hidden_at IS NULL AND s.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN s.hidden_at IS NOT NULL AND s.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN s.deleted_at IS NOT NULL AND s.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN s.purged_at IS NOT NULL THEN 8 ELSE 0 END), -1 FROM replaced_library_marks s JOIN files f ON f.quick_key = s.quick_key WHERE s.quick_key = NEW.quick_key AND f.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n - 1;
INSERT INTO library_day_counts (day, views, n) SELECT COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), 1, 1 FROM replaced_library_marks s JOIN files f ON f.quick_key = s.quick_key WHERE s.quick_key = NEW.quick_key AND f.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER library_days_file_in AFTER INSERT ON files BEGIN
INSERT INTO library_day_counts (day, views, n) SELECT COALESCE(NULLIF(NEW.day_folder, ''), substr(NEW.imported_at, 1, 10), ''), COALESCE((SELECT (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) FROM library_marks m WHERE m.quick_key = NEW.quick_key), 1), 1 WHERE NEW.quick_key IS NOT NULL AND NEW.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER library_days_file_out AFTER DELETE ON files BEGIN
INSERT INTO library_day_counts (day, views, n) SELECT COALESCE(NULLIF(OLD.day_folder, ''), substr(OLD.imported_at, 1, 10), ''), COALESCE((SELECT (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) FROM library_marks m WHERE m.quick_key = OLD.quick_key), 1), -1 WHERE OLD.quick_key IS NOT NULL AND OLD.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n - 1;
END;
CREATE TRIGGER library_days_file_change AFTER UPDATE OF quick_key, dest_path, day_folder, imported_at ON files BEGIN
INSERT INTO library_day_counts (day, views, n) SELECT COALESCE(NULLIF(OLD.day_folder, ''), substr(OLD.imported_at, 1, 10), ''), COALESCE((SELECT (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) FROM library_marks m WHERE m.quick_key = OLD.quick_key), 1), -1 WHERE OLD.quick_key IS NOT NULL AND OLD.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n - 1;
INSERT INTO library_day_counts (day, views, n) SELECT COALESCE(NULLIF(NEW.day_folder, ''), substr(NEW.imported_at, 1, 10), ''), COALESCE((SELECT (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) FROM library_marks m WHERE m.quick_key = NEW.quick_key), 1), 1 WHERE NEW.quick_key IS NOT NULL AND NEW.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER library_days_marks_in AFTER INSERT ON library_marks BEGIN
INSERT INTO library_day_counts (day, views, n) SELECT COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), 1, -1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n - 1;
INSERT INTO library_day_counts (day, views, n) SELECT COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), (CASE WHEN NEW.hidden_at IS NULL AND NEW.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN NEW.hidden_at IS NOT NULL AND NEW.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN NEW.deleted_at IS NOT NULL AND NEW.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN NEW.purged_at IS NOT NULL THEN 8 ELSE 0 END), 1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER library_days_marks_out AFTER DELETE ON library_marks BEGIN
INSERT INTO library_day_counts (day, views, n) SELECT COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), (CASE WHEN OLD.hidden_at IS NULL AND OLD.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN OLD.hidden_at IS NOT NULL AND OLD.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN OLD.deleted_at IS NOT NULL AND OLD.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN OLD.purged_at IS NOT NULL THEN 8 ELSE 0 END), -1 FROM files f WHERE f.quick_key = OLD.quick_key AND f.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n - 1;
INSERT INTO library_day_counts (day, views, n) SELECT COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), 1, 1 FROM files f WHERE f.quick_key = OLD.quick_key AND f.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER library_days_marks_change AFTER UPDATE OF quick_key, hidden_at, deleted_at, purged_at ON library_marks BEGIN
INSERT INTO library_day_counts (day, views, n) SELECT COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), (CASE WHEN OLD.hidden_at IS NULL AND OLD.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN OLD.hidden_at IS NOT NULL AND OLD.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN OLD.deleted_at IS NOT NULL AND OLD.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN OLD.purged_at IS NOT NULL THEN 8 ELSE 0 END), -1 FROM files f WHERE f.quick_key = OLD.quick_key AND f.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n - 1;
INSERT INTO library_day_counts (day, views, n) SELECT COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), 1, 1 FROM files f WHERE f.quick_key = OLD.quick_key AND f.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n + 1;
INSERT INTO library_day_counts (day, views, n) SELECT COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), 1, -1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n - 1;
INSERT INTO library_day_counts (day, views, n) SELECT COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), (CASE WHEN NEW.hidden_at IS NULL AND NEW.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN NEW.hidden_at IS NOT NULL AND NEW.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN NEW.deleted_at IS NOT NULL AND NEW.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN NEW.purged_at IS NOT NULL THEN 8 ELSE 0 END), 1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n + 1;
END;
CREATE TABLE manifest_counts (
    kind  TEXT NOT NULL,
    ident TEXT NOT NULL,
    n     INTEGER NOT NULL,
    bytes INTEGER NOT NULL,
    PRIMARY KEY (kind, ident)
) WITHOUT ROWID;
CREATE TRIGGER counts_files_in AFTER INSERT ON files BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'files', '', 1, 1 * COALESCE(NEW.size, 0) WHERE 1
 UNION ALL SELECT 'verified_files', '', 1, 1 * COALESCE(0, 0) WHERE NEW.verified_at IS NOT NULL)
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER counts_files_out AFTER DELETE ON files BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'files', '', -1, -1 * COALESCE(OLD.size, 0) WHERE 1
 UNION ALL SELECT 'verified_files', '', -1, -1 * COALESCE(0, 0) WHERE OLD.verified_at IS NOT NULL)
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER counts_files_change AFTER UPDATE OF size, verified_at ON files BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'files', '', -1, -1 * COALESCE(OLD.size, 0) WHERE 1
 UNION ALL SELECT 'verified_files', '', -1, -1 * COALESCE(0, 0) WHERE OLD.verified_at IS NOT NULL
 UNION ALL SELECT 'files', '', 1, 1 * COALESCE(NEW.size, 0) WHERE 1
 UNION ALL SELECT 'verified_files', '', 1, 1 * COALESCE(0, 0) WHERE NEW.verified_at IS NOT NULL)
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER counts_files_replaced AFTER INSERT ON files WHEN EXISTS (SELECT 1 FROM replaced_files s WHERE s.quick_key = NEW.quick_key) BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'files', '', -1, -1 * COALESCE(s.size, 0) FROM replaced_files s WHERE s.quick_key = NEW.quick_key AND 1
 UNION ALL SELECT 'verified_files', '', -1, -1 * COALESCE(0, 0) FROM replaced_files s WHERE s.quick_key = NEW.quick_key AND s.verified_at IS NOT NULL)
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TABLE replaced_copies (quick_key, dest_id, path, size, verified_at, PRIMARY KEY (quick_key, dest_id)) WITHOUT ROWID;
CREATE TRIGGER counts_copies_in AFTER INSERT ON copies BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'verified_copies', NEW.dest_id, 1, 1 * COALESCE(0, 0) WHERE NEW.verified_at IS NOT NULL
 UNION ALL SELECT 'evicted', '', 1, 1 * COALESCE(0, 0) WHERE NEW.dest_id = 'archive' AND COALESCE(NEW.path, '') LIKE 'evicted:%'
 UNION ALL SELECT 'staged', '', 1, 1 * COALESCE(NEW.size, 0) WHERE NEW.dest_id = 'archive' AND COALESCE(NEW.path, '') NOT LIKE 'evicted:%' AND COALESCE(NEW.path, '') NOT LIKE 'deleted:%')
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER counts_copies_out AFTER DELETE ON copies BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'verified_copies', OLD.dest_id, -1, -1 * COALESCE(0, 0) WHERE OLD.verified_at IS NOT NULL
 UNION ALL SELECT 'evicted', '', -1, -1 * COALESCE(0, 0) WHERE OLD.dest_id = 'archive' AND COALESCE(OLD.path, '') LIKE 'evicted:%'
 UNION ALL SELECT 'staged', '', -1, -1 * COALESCE(OLD.size, 0) WHERE OLD.dest_id = 'archive' AND COALESCE(OLD.path, '') NOT LIKE 'evicted:%' AND COALESCE(OLD.path, '') NOT LIKE 'deleted:%')
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER counts_copies_change AFTER UPDATE OF dest_id, path, size, verified_at ON copies BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'verified_copies', OLD.dest_id, -1, -1 * COALESCE(0, 0) WHERE OLD.verified_at IS NOT NULL
 UNION ALL SELECT 'evicted', '', -1, -1 * COALESCE(0, 0) WHERE OLD.dest_id = 'archive' AND COALESCE(OLD.path, '') LIKE 'evicted:%'
 UNION ALL SELECT 'staged', '', -1, -1 * COALESCE(OLD.size, 0) WHERE OLD.dest_id = 'archive' AND COALESCE(OLD.path, '') NOT LIKE 'evicted:%' AND COALESCE(OLD.path, '') NOT LIKE 'deleted:%'
 UNION ALL SELECT 'verified_copies', NEW.dest_id, 1, 1 * COALESCE(0, 0) WHERE NEW.verified_at IS NOT NULL
 UNION ALL SELECT 'evicted', '', 1, 1 * COALESCE(0, 0) WHERE NEW.dest_id = 'archive' AND COALESCE(NEW.path, '') LIKE 'evicted:%'
 UNION ALL SELECT 'staged', '', 1, 1 * COALESCE(NEW.size, 0) WHERE NEW.dest_id = 'archive' AND COALESCE(NEW.path, '') NOT LIKE 'evicted:%' AND COALESCE(NEW.path, '') NOT LIKE 'deleted:%')
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER counts_copies_replaced AFTER INSERT ON copies WHEN EXISTS (SELECT 1 FROM replaced_copies s WHERE s.quick_key = NEW.quick_key AND s.dest_id = NEW.dest_id) BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'verified_copies', s.dest_id, -1, -1 * COALESCE(0, 0) FROM replaced_copies s WHERE s.quick_key = NEW.quick_key AND s.dest_id = NEW.dest_id AND s.verified_at IS NOT NULL
 UNION ALL SELECT 'evicted', '', -1, -1 * COALESCE(0, 0) FROM replaced_copies s WHERE s.quick_key = NEW.quick_key AND s.dest_id = NEW.dest_id AND s.dest_id = 'archive' AND COALESCE(s.path, '') LIKE 'evicted:%'
 UNION ALL SELECT 'staged', '', -1, -1 * COALESCE(s.size, 0) FROM replaced_copies s WHERE s.quick_key = NEW.quick_key AND s.dest_id = NEW.dest_id AND s.dest_id = 'archive' AND COALESCE(s.path, '') NOT LIKE 'evicted:%' AND COALESCE(s.path, '') NOT LIKE 'deleted:%')
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER counts_marks_in AFTER INSERT ON library_marks BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'hidden', '', 1, 1 * COALESCE(0, 0) WHERE NEW.hidden_at IS NOT NULL AND NEW.deleted_at IS NULL
 UNION ALL SELECT 'deleted', '', 1, 1 * COALESCE(0, 0) WHERE NEW.deleted_at IS NOT NULL AND NEW.purged_at IS NULL
 UNION ALL SELECT 'removed', '', 1, 1 * COALESCE(0, 0) WHERE NEW.purged_at IS NOT NULL)
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER counts_marks_out AFTER DELETE ON library_marks BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'hidden', '', -1, -1 * COALESCE(0, 0) WHERE OLD.hidden_at IS NOT NULL AND OLD.deleted_at IS NULL
 UNION ALL SELECT 'deleted', '', -1, -1 * COALESCE(0, 0) WHERE OLD.deleted_at IS NOT NULL AND OLD.purged_at IS NULL
 UNION ALL SELECT 'removed', '', -1, -1 * COALESCE(0, 0) WHERE OLD.purged_at IS NOT NULL)
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER counts_marks_change AFTER UPDATE OF hidden_at, deleted_at, purged_at ON library_marks BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'hidden', '', -1, -1 * COALESCE(0, 0) WHERE OLD.hidden_at IS NOT NULL AND OLD.deleted_at IS NULL
 UNION ALL SELECT 'deleted', '', -1, -1 * COALESCE(0, 0) WHERE OLD.deleted_at IS NOT NULL AND OLD.purged_at IS NULL
 UNION ALL SELECT 'removed', '', -1, -1 * COALESCE(0, 0) WHERE OLD.purged_at IS NOT NULL
 UNION ALL SELECT 'hidden', '', 1, 1 * COALESCE(0, 0) WHERE NEW.hidden_at IS NOT NULL AND NEW.deleted_at IS NULL
 UNION ALL SELECT 'deleted', '', 1, 1 * COALESCE(0, 0) WHERE NEW.deleted_at IS NOT NULL AND NEW.purged_at IS NULL
 UNION ALL SELECT 'removed', '', 1, 1 * COALESCE(0, 0) WHERE NEW.purged_at IS NOT NULL)
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER counts_marks_replaced AFTER INSERT ON library_marks WHEN EXISTS (SELECT 1 FROM replaced_library_marks s WHERE s.quick_key = NEW.quick_key) BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'hidden', '', -1, -1 * COALESCE(0, 0) FROM replaced_library_marks s WHERE s.quick_key = NEW.quick_key AND s.hidden_at IS NOT NULL AND s.deleted_at IS NULL
 UNION ALL SELECT 'deleted', '', -1, -1 * COALESCE(0, 0) FROM replaced_library_marks s WHERE s.quick_key = NEW.quick_key AND s.deleted_at IS NOT NULL AND s.purged_at IS NULL
 UNION ALL SELECT 'removed', '', -1, -1 * COALESCE(0, 0) FROM replaced_library_marks s WHERE s.quick_key = NEW.quick_key AND s.purged_at IS NOT NULL)
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER copies_keep_replaced BEFORE INSERT ON copies BEGIN
DELETE FROM replaced_copies WHERE replaced_copies.quick_key = NEW.quick_key AND replaced_copies.dest_id = NEW.dest_id;
INSERT INTO replaced_copies (quick_key, dest_id, path, size, verified_at) SELECT t.quick_key, t.dest_id, t.path, t.size, t.verified_at FROM copies t WHERE t.quick_key = NEW.quick_key AND t.dest_id = NEW.dest_id;
END;
CREATE TRIGGER copies_drop_replaced AFTER DELETE ON copies BEGIN
DELETE FROM replaced_copies WHERE replaced_copies.quick_key = OLD.quick_key AND replaced_copies.dest_id = OLD.dest_id;
END;
CREATE TABLE library_tag_counts (
    tag    TEXT NOT NULL COLLATE NOCASE,
    listed INTEGER NOT NULL,
    views  INTEGER NOT NULL,
    pick   INTEGER NOT NULL,
    stars  INTEGER NOT NULL,
    n      INTEGER NOT NULL,
    PRIMARY KEY (tag, listed, views, pick, stars)
) WITHOUT ROWID;
CREATE TABLE replaced_library_tags (quick_key, tag COLLATE NOCASE, PRIMARY KEY (quick_key, tag)) WITHOUT ROWID;
CREATE TABLE replaced_library_ratings (quick_key, rating, pick, PRIMARY KEY (quick_key)) WITHOUT ROWID;
CREATE TRIGGER library_tag_counts_tag_replaced AFTER INSERT ON library_tags WHEN EXISTS (SELECT 1 FROM replaced_library_tags s WHERE s.quick_key = NEW.quick_key AND s.tag = NEW.tag) BEGIN
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, -1 FROM (SELECT s.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN replaced_library_tags s ON s.quick_key = NEW.quick_key AND s.tag = NEW.tag JOIN files f ON f.quick_key = NEW.quick_key LEFT JOIN library_marks m ON m.quick_key = NEW.quick_key LEFT JOIN library_ratings r ON r.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (-1);
END;
CREATE TRIGGER library_tag_counts_file_replaced AFTER INSERT ON files WHEN EXISTS (SELECT 1 FROM replaced_files s WHERE s.quick_key = NEW.quick_key) BEGIN
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, -1 FROM (SELECT t.tag AS tag, s.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN replaced_files s ON s.quick_key = NEW.quick_key JOIN library_tags t ON t.quick_key = NEW.quick_key LEFT JOIN library_marks m ON m.quick_key = NEW.quick_key LEFT JOIN library_ratings r ON r.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (-1);
END;
CREATE TRIGGER library_tag_counts_marks_replaced AFTER INSERT ON library_marks WHEN EXISTS (SELECT 1 FROM replaced_library_marks s WHERE s.quick_key = NEW.quick_key) BEGIN
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, -1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN s.hidden_at IS NULL AND s.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN s.hidden_at IS NOT NULL AND s.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN s.deleted_at IS NOT NULL AND s.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN s.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN replaced_library_marks s ON s.quick_key = NEW.quick_key JOIN library_tags t ON t.quick_key = NEW.quick_key JOIN files f ON f.quick_key = NEW.quick_key LEFT JOIN library_ratings r ON r.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (-1);
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, 1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN NULL IS NULL AND NULL IS NULL THEN 1 ELSE 0 END | CASE WHEN NULL IS NOT NULL AND NULL IS NULL THEN 2 ELSE 0 END | CASE WHEN NULL IS NOT NULL AND NULL IS NULL THEN 4 ELSE 0 END | CASE WHEN NULL IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = NEW.quick_key JOIN files f ON f.quick_key = NEW.quick_key LEFT JOIN library_ratings r ON r.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (1);
END;
CREATE TRIGGER library_tag_counts_rating_replaced AFTER INSERT ON library_ratings WHEN EXISTS (SELECT 1 FROM replaced_library_ratings s WHERE s.quick_key = NEW.quick_key) BEGIN
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, -1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN s.pick = 1 THEN 1 WHEN s.pick = -1 THEN -1 WHEN s.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(s.rating, 0) >= 5 THEN 5 WHEN COALESCE(s.rating, 0) >= 4 THEN 4 WHEN COALESCE(s.rating, 0) >= 3 THEN 3 WHEN COALESCE(s.rating, 0) >= 2 THEN 2 WHEN COALESCE(s.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN replaced_library_ratings s ON s.quick_key = NEW.quick_key JOIN library_tags t ON t.quick_key = NEW.quick_key JOIN files f ON f.quick_key = NEW.quick_key LEFT JOIN library_marks m ON m.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (-1);
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, 1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN NULL = 1 THEN 1 WHEN NULL = -1 THEN -1 WHEN NULL IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(NULL, 0) >= 5 THEN 5 WHEN COALESCE(NULL, 0) >= 4 THEN 4 WHEN COALESCE(NULL, 0) >= 3 THEN 3 WHEN COALESCE(NULL, 0) >= 2 THEN 2 WHEN COALESCE(NULL, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = NEW.quick_key JOIN files f ON f.quick_key = NEW.quick_key LEFT JOIN library_marks m ON m.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (1);
END;
CREATE TRIGGER library_tag_counts_tag_in AFTER INSERT ON library_tags BEGIN
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, 1 FROM (SELECT NEW.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN files f ON f.quick_key = NEW.quick_key LEFT JOIN library_marks m ON m.quick_key = NEW.quick_key LEFT JOIN library_ratings r ON r.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (1);
END;
CREATE TRIGGER library_tag_counts_tag_out AFTER DELETE ON library_tags BEGIN
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, -1 FROM (SELECT OLD.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN files f ON f.quick_key = OLD.quick_key LEFT JOIN library_marks m ON m.quick_key = OLD.quick_key LEFT JOIN library_ratings r ON r.quick_key = OLD.quick_key WHERE OLD.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (-1);
END;
CREATE TRIGGER library_tag_counts_tag_change AFTER UPDATE OF quick_key, tag ON library_tags BEGIN
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, -1 FROM (SELECT OLD.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN files f ON f.quick_key = OLD.quick_key LEFT JOIN library_marks m ON m.quick_key = OLD.quick_key LEFT JOIN library_ratings r ON r.quick_key = OLD.quick_key WHERE OLD.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (-1);
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, 1 FROM (SELECT NEW.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN files f ON f.quick_key = NEW.quick_key LEFT JOIN library_marks m ON m.quick_key = NEW.quick_key LEFT JOIN library_ratings r ON r.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (1);
END;
CREATE TRIGGER library_tag_counts_file_in AFTER INSERT ON files BEGIN
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, 1 FROM (SELECT t.tag AS tag, NEW.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = NEW.quick_key LEFT JOIN library_marks m ON m.quick_key = NEW.quick_key LEFT JOIN library_ratings r ON r.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (1);
END;
CREATE TRIGGER library_tag_counts_file_out AFTER DELETE ON files BEGIN
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, -1 FROM (SELECT t.tag AS tag, OLD.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = OLD.quick_key LEFT JOIN library_marks m ON m.quick_key = OLD.quick_key LEFT JOIN library_ratings r ON r.quick_key = OLD.quick_key WHERE OLD.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (-1);
END;
CREATE TRIGGER library_tag_counts_file_change AFTER UPDATE OF quick_key, dest_path ON files BEGIN
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, -1 FROM (SELECT t.tag AS tag, OLD.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = OLD.quick_key LEFT JOIN library_marks m ON m.quick_key = OLD.quick_key LEFT JOIN library_ratings r ON r.quick_key = OLD.quick_key WHERE OLD.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (-1);
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, 1 FROM (SELECT t.tag AS tag, NEW.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = NEW.quick_key LEFT JOIN library_marks m ON m.quick_key = NEW.quick_key LEFT JOIN library_ratings r ON r.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (1);
END;
CREATE TRIGGER library_tag_counts_marks_in AFTER INSERT ON library_marks BEGIN
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, -1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN NULL IS NULL AND NULL IS NULL THEN 1 ELSE 0 END | CASE WHEN NULL IS NOT NULL AND NULL IS NULL THEN 2 ELSE 0 END | CASE WHEN NULL IS NOT NULL AND NULL IS NULL THEN 4 ELSE 0 END | CASE WHEN NULL IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = NEW.quick_key JOIN files f ON f.quick_key = NEW.quick_key LEFT JOIN library_ratings r ON r.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (-1);
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, 1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN NEW.hidden_at IS NULL AND NEW.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN NEW.hidden_at IS NOT NULL AND NEW.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN NEW.deleted_at IS NOT NULL AND NEW.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN NEW.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = NEW.quick_key JOIN files f ON f.quick_key = NEW.quick_key LEFT JOIN library_ratings r ON r.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (1);
END;
CREATE TRIGGER library_tag_counts_marks_out AFTER DELETE ON library_marks BEGIN
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, -1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN OLD.hidden_at IS NULL AND OLD.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN OLD.hidden_at IS NOT NULL AND OLD.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN OLD.deleted_at IS NOT NULL AND OLD.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN OLD.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = OLD.quick_key JOIN files f ON f.quick_key = OLD.quick_key LEFT JOIN library_ratings r ON r.quick_key = OLD.quick_key WHERE OLD.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (-1);
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, 1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN NULL IS NULL AND NULL IS NULL THEN 1 ELSE 0 END | CASE WHEN NULL IS NOT NULL AND NULL IS NULL THEN 2 ELSE 0 END | CASE WHEN NULL IS NOT NULL AND NULL IS NULL THEN 4 ELSE 0 END | CASE WHEN NULL IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = OLD.quick_key JOIN files f ON f.quick_key = OLD.quick_key LEFT JOIN library_ratings r ON r.quick_key = OLD.quick_key WHERE OLD.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (1);
END;
CREATE TRIGGER library_tag_counts_marks_change AFTER UPDATE OF quick_key, hidden_at, deleted_at, purged_at ON library_marks BEGIN
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, -1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN OLD.hidden_at IS NULL AND OLD.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN OLD.hidden_at IS NOT NULL AND OLD.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN OLD.deleted_at IS NOT NULL AND OLD.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN OLD.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = OLD.quick_key JOIN files f ON f.quick_key = OLD.quick_key LEFT JOIN library_ratings r ON r.quick_key = OLD.quick_key WHERE OLD.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (-1);
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, 1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN NULL IS NULL AND NULL IS NULL THEN 1 ELSE 0 END | CASE WHEN NULL IS NOT NULL AND NULL IS NULL THEN 2 ELSE 0 END | CASE WHEN NULL IS NOT NULL AND NULL IS NULL THEN 4 ELSE 0 END | CASE WHEN NULL IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = OLD.quick_key JOIN files f ON f.quick_key = OLD.quick_key LEFT JOIN library_ratings r ON r.quick_key = OLD.quick_key WHERE OLD.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (1);
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, -1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN NULL IS NULL AND NULL IS NULL THEN 1 ELSE 0 END | CASE WHEN NULL IS NOT NULL AND NULL IS NULL THEN 2 ELSE 0 END | CASE WHEN NULL IS NOT NULL AND NULL IS NULL THEN 4 ELSE 0 END | CASE WHEN NULL IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = NEW.quick_key JOIN files f ON f.quick_key = NEW.quick_key LEFT JOIN library_ratings r ON r.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (-1);
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, 1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN NEW.hidden_at IS NULL AND NEW.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN NEW.hidden_at IS NOT NULL AND NEW.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN NEW.deleted_at IS NOT NULL AND NEW.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN NEW.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN r.pick = 1 THEN 1 WHEN r.pick = -1 THEN -1 WHEN r.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(r.rating, 0) >= 5 THEN 5 WHEN COALESCE(r.rating, 0) >= 4 THEN 4 WHEN COALESCE(r.rating, 0) >= 3 THEN 3 WHEN COALESCE(r.rating, 0) >= 2 THEN 2 WHEN COALESCE(r.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = NEW.quick_key JOIN files f ON f.quick_key = NEW.quick_key LEFT JOIN library_ratings r ON r.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (1);
END;
CREATE TRIGGER library_tag_counts_rating_in AFTER INSERT ON library_ratings BEGIN
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, -1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN NULL = 1 THEN 1 WHEN NULL = -1 THEN -1 WHEN NULL IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(NULL, 0) >= 5 THEN 5 WHEN COALESCE(NULL, 0) >= 4 THEN 4 WHEN COALESCE(NULL, 0) >= 3 THEN 3 WHEN COALESCE(NULL, 0) >= 2 THEN 2 WHEN COALESCE(NULL, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = NEW.quick_key JOIN files f ON f.quick_key = NEW.quick_key LEFT JOIN library_marks m ON m.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (-1);
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, 1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN NEW.pick = 1 THEN 1 WHEN NEW.pick = -1 THEN -1 WHEN NEW.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(NEW.rating, 0) >= 5 THEN 5 WHEN COALESCE(NEW.rating, 0) >= 4 THEN 4 WHEN COALESCE(NEW.rating, 0) >= 3 THEN 3 WHEN COALESCE(NEW.rating, 0) >= 2 THEN 2 WHEN COALESCE(NEW.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = NEW.quick_key JOIN files f ON f.quick_key = NEW.quick_key LEFT JOIN library_marks m ON m.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (1);
END;
CREATE TRIGGER library_tag_counts_rating_out AFTER DELETE ON library_ratings BEGIN
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, -1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN OLD.pick = 1 THEN 1 WHEN OLD.pick = -1 THEN -1 WHEN OLD.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(OLD.rating, 0) >= 5 THEN 5 WHEN COALESCE(OLD.rating, 0) >= 4 THEN 4 WHEN COALESCE(OLD.rating, 0) >= 3 THEN 3 WHEN COALESCE(OLD.rating, 0) >= 2 THEN 2 WHEN COALESCE(OLD.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = OLD.quick_key JOIN files f ON f.quick_key = OLD.quick_key LEFT JOIN library_marks m ON m.quick_key = OLD.quick_key WHERE OLD.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (-1);
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, 1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN NULL = 1 THEN 1 WHEN NULL = -1 THEN -1 WHEN NULL IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(NULL, 0) >= 5 THEN 5 WHEN COALESCE(NULL, 0) >= 4 THEN 4 WHEN COALESCE(NULL, 0) >= 3 THEN 3 WHEN COALESCE(NULL, 0) >= 2 THEN 2 WHEN COALESCE(NULL, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = OLD.quick_key JOIN files f ON f.quick_key = OLD.quick_key LEFT JOIN library_marks m ON m.quick_key = OLD.quick_key WHERE OLD.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (1);
END;
CREATE TRIGGER library_tag_counts_rating_change AFTER UPDATE OF quick_key, rating, pick ON library_ratings BEGIN
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, -1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN OLD.pick = 1 THEN 1 WHEN OLD.pick = -1 THEN -1 WHEN OLD.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(OLD.rating, 0) >= 5 THEN 5 WHEN COALESCE(OLD.rating, 0) >= 4 THEN 4 WHEN COALESCE(OLD.rating, 0) >= 3 THEN 3 WHEN COALESCE(OLD.rating, 0) >= 2 THEN 2 WHEN COALESCE(OLD.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = OLD.quick_key JOIN files f ON f.quick_key = OLD.quick_key LEFT JOIN library_marks m ON m.quick_key = OLD.quick_key WHERE OLD.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (-1);
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, 1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN NULL = 1 THEN 1 WHEN NULL = -1 THEN -1 WHEN NULL IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(NULL, 0) >= 5 THEN 5 WHEN COALESCE(NULL, 0) >= 4 THEN 4 WHEN COALESCE(NULL, 0) >= 3 THEN 3 WHEN COALESCE(NULL, 0) >= 2 THEN 2 WHEN COALESCE(NULL, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = OLD.quick_key JOIN files f ON f.quick_key = OLD.quick_key LEFT JOIN library_marks m ON m.quick_key = OLD.quick_key WHERE OLD.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (1);
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, -1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN NULL = 1 THEN 1 WHEN NULL = -1 THEN -1 WHEN NULL IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(NULL, 0) >= 5 THEN 5 WHEN COALESCE(NULL, 0) >= 4 THEN 4 WHEN COALESCE(NULL, 0) >= 3 THEN 3 WHEN COALESCE(NULL, 0) >= 2 THEN 2 WHEN COALESCE(NULL, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = NEW.quick_key JOIN files f ON f.quick_key = NEW.quick_key LEFT JOIN library_marks m ON m.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (-1);
INSERT INTO library_tag_counts (tag, listed, views, pick, stars, n)
 SELECT *, 1 FROM (SELECT t.tag AS tag, f.dest_path IS NOT NULL AS listed, (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) AS views, CASE WHEN NEW.pick = 1 THEN 1 WHEN NEW.pick = -1 THEN -1 WHEN NEW.pick IS NULL THEN 0 ELSE 2 END AS pick, CASE WHEN COALESCE(NEW.rating, 0) >= 5 THEN 5 WHEN COALESCE(NEW.rating, 0) >= 4 THEN 4 WHEN COALESCE(NEW.rating, 0) >= 3 THEN 3 WHEN COALESCE(NEW.rating, 0) >= 2 THEN 2 WHEN COALESCE(NEW.rating, 0) >= 1 THEN 1 ELSE 0 END AS stars FROM (SELECT 1) one JOIN library_tags t ON t.quick_key = NEW.quick_key JOIN files f ON f.quick_key = NEW.quick_key LEFT JOIN library_marks m ON m.quick_key = NEW.quick_key WHERE NEW.quick_key IS NOT NULL) WHERE true
 ON CONFLICT (tag, listed, views, pick, stars) DO UPDATE SET n = n + (1);
END;
CREATE TRIGGER library_tags_keep_replaced BEFORE INSERT ON library_tags BEGIN
DELETE FROM replaced_library_tags WHERE replaced_library_tags.quick_key = NEW.quick_key AND replaced_library_tags.tag = NEW.tag;
INSERT INTO replaced_library_tags (quick_key, tag) SELECT t.quick_key, t.tag FROM library_tags t WHERE t.quick_key = NEW.quick_key AND t.tag = NEW.tag;
END;
CREATE TRIGGER library_tags_drop_replaced AFTER DELETE ON library_tags BEGIN
DELETE FROM replaced_library_tags WHERE replaced_library_tags.quick_key = OLD.quick_key AND replaced_library_tags.tag = OLD.tag;
END;
CREATE TRIGGER files_keep_replaced BEFORE INSERT ON files BEGIN
DELETE FROM replaced_files WHERE replaced_files.quick_key = NEW.quick_key;
INSERT INTO replaced_files (quick_key, sha256, size, src_name, dest_path, imported_at, verified_at, ext, day_folder) SELECT t.quick_key, t.sha256, t.size, t.src_name, t.dest_path, t.imported_at, t.verified_at, t.ext, t.day_folder FROM files t WHERE t.quick_key = NEW.quick_key;
END;
CREATE TRIGGER files_drop_replaced AFTER DELETE ON files BEGIN
DELETE FROM replaced_files WHERE replaced_files.quick_key = OLD.quick_key;
END;
CREATE TRIGGER library_marks_keep_replaced BEFORE INSERT ON library_marks BEGIN
DELETE FROM replaced_library_marks WHERE replaced_library_marks.quick_key = NEW.quick_key;
INSERT INTO replaced_library_marks (quick_key, hidden_at, deleted_at, purged_at) SELECT t.quick_key, t.hidden_at, t.deleted_at, t.purged_at FROM library_marks t WHERE t.quick_key = NEW.quick_key;
END;
CREATE TRIGGER library_marks_drop_replaced AFTER DELETE ON library_marks BEGIN
DELETE FROM replaced_library_marks WHERE replaced_library_marks.quick_key = OLD.quick_key;
END;
CREATE TRIGGER library_ratings_keep_replaced BEFORE INSERT ON library_ratings BEGIN
DELETE FROM replaced_library_ratings WHERE replaced_library_ratings.quick_key = NEW.quick_key;
INSERT INTO replaced_library_ratings (quick_key, rating, pick) SELECT t.quick_key, t.rating, t.pick FROM library_ratings t WHERE t.quick_key = NEW.quick_key;
END;
CREATE TRIGGER library_ratings_drop_replaced AFTER DELETE ON library_ratings BEGIN
DELETE FROM replaced_library_ratings WHERE replaced_library_ratings.quick_key = OLD.quick_key;
END;
CREATE TABLE library_marked_order (
    view      INTEGER NOT NULL,
    day       TEXT NOT NULL,
    name      TEXT NOT NULL,
    quick_key TEXT NOT NULL,
    PRIMARY KEY (view, day DESC, name, quick_key)
) WITHOUT ROWID;
CREATE INDEX library_marked_order_key ON library_marked_order(quick_key);
CREATE TRIGGER library_marked_file_in AFTER INSERT ON files BEGIN
DELETE FROM library_marked_order WHERE quick_key = NEW.quick_key;
INSERT INTO library_marked_order (view, day, name, quick_key)
 SELECT v.bit, COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), f.src_name, f.quick_key
 FROM files f JOIN library_marks m ON m.quick_key = f.quick_key
 JOIN (SELECT 2 AS bit UNION ALL SELECT 4 UNION ALL SELECT 8) v ON (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) & v.bit <> 0
 WHERE f.dest_path IS NOT NULL AND f.quick_key = NEW.quick_key;
END;
CREATE TRIGGER library_marked_file_out AFTER DELETE ON files BEGIN
DELETE FROM library_marked_order WHERE quick_key = OLD.quick_key;
INSERT INTO library_marked_order (view, day, name, quick_key)
 SELECT v.bit, COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), f.src_name, f.quick_key
 FROM files f JOIN library_marks m ON m.quick_key = f.quick_key
 JOIN (SELECT 2 AS bit UNION ALL SELECT 4 UNION ALL SELECT 8) v ON (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) & v.bit <> 0
 WHERE f.dest_path IS NOT NULL AND f.quick_key = OLD.quick_key;
END;
CREATE TRIGGER library_marked_file_change AFTER UPDATE OF quick_key, src_name, dest_path, day_folder, imported_at ON files BEGIN
DELETE FROM library_marked_order WHERE quick_key = OLD.quick_key AND NOT (OLD.quick_key IS NEW.quick_key);
INSERT INTO library_marked_order (view, day, name, quick_key)
 SELECT v.bit, COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), f.src_name, f.quick_key
 FROM files f JOIN library_marks m ON m.quick_key = f.quick_key
 JOIN (SELECT 2 AS bit UNION ALL SELECT 4 UNION ALL SELECT 8) v ON (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) & v.bit <> 0
 WHERE f.dest_path IS NOT NULL AND f.quick_key = OLD.quick_key AND NOT (OLD.quick_key IS NEW.quick_key);
DELETE FROM library_marked_order WHERE quick_key = NEW.quick_key;
INSERT INTO library_marked_order (view, day, name, quick_key)
 SELECT v.bit, COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), f.src_name, f.quick_key
 FROM files f JOIN library_marks m ON m.quick_key = f.quick_key
 JOIN (SELECT 2 AS bit UNION ALL SELECT 4 UNION ALL SELECT 8) v ON (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) & v.bit <> 0
 WHERE f.dest_path IS NOT NULL AND f.quick_key = NEW.quick_key;
END;
CREATE TRIGGER library_marked_marks_in AFTER INSERT ON library_marks BEGIN
DELETE FROM library_marked_order WHERE quick_key = NEW.quick_key;
INSERT INTO library_marked_order (view, day, name, quick_key)
 SELECT v.bit, COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), f.src_name, f.quick_key
 FROM files f JOIN library_marks m ON m.quick_key = f.quick_key
 JOIN (SELECT 2 AS bit UNION ALL SELECT 4 UNION ALL SELECT 8) v ON (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) & v.bit <> 0
 WHERE f.dest_path IS NOT NULL AND f.quick_key = NEW.quick_key;
END;
CREATE TRIGGER library_marked_marks_out AFTER DELETE ON library_marks BEGIN
DELETE FROM library_marked_order WHERE quick_key = OLD.quick_key;
INSERT INTO library_marked_order (view, day, name, quick_key)
 SELECT v.bit, COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), f.src_name, f.quick_key
 FROM files f JOIN library_marks m ON m.quick_key = f.quick_key
 JOIN (SELECT 2 AS bit UNION ALL SELECT 4 UNION ALL SELECT 8) v ON (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) & v.bit <> 0
 WHERE f.dest_path IS NOT NULL AND f.quick_key = OLD.quick_key;
END;
CREATE TRIGGER library_marked_marks_change AFTER UPDATE OF quick_key, hidden_at, deleted_at, purged_at ON library_marks BEGIN
DELETE FROM library_marked_order WHERE quick_key = OLD.quick_key AND NOT (OLD.quick_key IS NEW.quick_key);
INSERT INTO library_marked_order (view, day, name, quick_key)
 SELECT v.bit, COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), f.src_name, f.quick_key
 FROM files f JOIN library_marks m ON m.quick_key = f.quick_key
 JOIN (SELECT 2 AS bit UNION ALL SELECT 4 UNION ALL SELECT 8) v ON (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) & v.bit <> 0
 WHERE f.dest_path IS NOT NULL AND f.quick_key = OLD.quick_key AND NOT (OLD.quick_key IS NEW.quick_key);
DELETE FROM library_marked_order WHERE quick_key = NEW.quick_key;
INSERT INTO library_marked_order (view, day, name, quick_key)
 SELECT v.bit, COALESCE(NULLIF(f.day_folder, ''), substr(f.imported_at, 1, 10), ''), f.src_name, f.quick_key
 FROM files f JOIN library_marks m ON m.quick_key = f.quick_key
 JOIN (SELECT 2 AS bit UNION ALL SELECT 4 UNION ALL SELECT 8) v ON (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) & v.bit <> 0
 WHERE f.dest_path IS NOT NULL AND f.quick_key = NEW.quick_key;
END;
CREATE TABLE library_year_counts (
    year  TEXT NOT NULL,
    views INTEGER NOT NULL,
    n     INTEGER NOT NULL,
    PRIMARY KEY (year, views)
) WITHOUT ROWID;
CREATE TRIGGER library_years_day_in AFTER INSERT ON library_day_counts BEGIN
INSERT INTO library_year_counts (year, views, n) VALUES (substr(NEW.day, 1, 4), NEW.views, NEW.n)
 ON CONFLICT (year, views) DO UPDATE SET n = n + (NEW.n);
END;
CREATE TRIGGER library_years_day_out AFTER DELETE ON library_day_counts BEGIN
INSERT INTO library_year_counts (year, views, n) VALUES (substr(OLD.day, 1, 4), OLD.views, -OLD.n)
 ON CONFLICT (year, views) DO UPDATE SET n = n + (-OLD.n);
END;
CREATE TRIGGER library_years_day_change AFTER UPDATE OF day, views, n ON library_day_counts BEGIN
INSERT INTO library_year_counts (year, views, n) VALUES (substr(OLD.day, 1, 4), OLD.views, -OLD.n)
 ON CONFLICT (year, views) DO UPDATE SET n = n + (-OLD.n);
INSERT INTO library_year_counts (year, views, n) VALUES (substr(NEW.day, 1, 4), NEW.views, NEW.n)
 ON CONFLICT (year, views) DO UPDATE SET n = n + (NEW.n);
END;
CREATE TABLE camera_files (
    camera    TEXT NOT NULL,
    folder    TEXT NOT NULL,
    name      TEXT NOT NULL,
    size_kb   INTEGER NOT NULL,
    seen_at   TEXT NOT NULL,
    PRIMARY KEY (camera, folder, name, size_kb)
) WITHOUT ROWID;
CREATE TABLE replaced_camera_files (camera, folder, name, size_kb, PRIMARY KEY (camera, folder, name, size_kb)) WITHOUT ROWID;
CREATE TRIGGER counts_seen_in AFTER INSERT ON camera_files BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'seen', NEW.camera, 1, 1 * COALESCE(0, 0) WHERE 1)
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER counts_seen_out AFTER DELETE ON camera_files BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'seen', OLD.camera, -1, -1 * COALESCE(0, 0) WHERE 1)
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER counts_seen_change AFTER UPDATE OF camera ON camera_files BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'seen', OLD.camera, -1, -1 * COALESCE(0, 0) WHERE 1
 UNION ALL SELECT 'seen', NEW.camera, 1, 1 * COALESCE(0, 0) WHERE 1)
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER counts_seen_replaced AFTER INSERT ON camera_files WHEN EXISTS (SELECT 1 FROM replaced_camera_files s WHERE s.camera = NEW.camera AND s.folder = NEW.folder AND s.name = NEW.name AND s.size_kb = NEW.size_kb) BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'seen', s.camera, -1, -1 * COALESCE(0, 0) FROM replaced_camera_files s WHERE s.camera = NEW.camera AND s.folder = NEW.folder AND s.name = NEW.name AND s.size_kb = NEW.size_kb AND 1)
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER camera_files_keep_replaced BEFORE INSERT ON camera_files BEGIN
DELETE FROM replaced_camera_files WHERE replaced_camera_files.camera = NEW.camera AND replaced_camera_files.folder = NEW.folder AND replaced_camera_files.name = NEW.name AND replaced_camera_files.size_kb = NEW.size_kb;
INSERT INTO replaced_camera_files (camera, folder, name, size_kb) SELECT t.camera, t.folder, t.name, t.size_kb FROM camera_files t WHERE t.camera = NEW.camera AND t.folder = NEW.folder AND t.name = NEW.name AND t.size_kb = NEW.size_kb;
END;
CREATE TRIGGER camera_files_drop_replaced AFTER DELETE ON camera_files BEGIN
DELETE FROM replaced_camera_files WHERE replaced_camera_files.camera = OLD.camera AND replaced_camera_files.folder = OLD.folder AND replaced_camera_files.name = OLD.name AND replaced_camera_files.size_kb = OLD.size_kb;
END;
CREATE TABLE census_classes (
    ext      TEXT NOT NULL,
    flags    INTEGER NOT NULL,
    verified TEXT NOT NULL,
    since    INTEGER NOT NULL,
    frontier INTEGER NOT NULL,
    n        INTEGER NOT NULL,
    PRIMARY KEY (ext, flags, verified, since, frontier)
) WITHOUT ROWID;
CREATE TRIGGER census_file_replaced AFTER INSERT ON files WHEN EXISTS (SELECT 1 FROM replaced_files s WHERE s.quick_key = NEW.quick_key) BEGIN
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(s.ext, ''), (CASE WHEN s.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN s.quick_key IS NOT NULL AND s.sha256 IS NOT NULL AND typeof(s.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN s.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = s.quick_key AND c.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(s.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(s.imported_at AS TEXT))), CASE WHEN COALESCE(s.day_folder, '') = '' THEN 0 WHEN COALESCE(s.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, -1 FROM replaced_files s WHERE s.quick_key = NEW.quick_key AND s.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = s.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n - 1;
END;
CREATE TRIGGER census_copy_replaced AFTER INSERT ON copies WHEN EXISTS (SELECT 1 FROM replaced_copies s WHERE s.quick_key = NEW.quick_key AND s.dest_id = NEW.dest_id AND s.verified_at IS NOT NULL) BEGIN
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = NEW.quick_key AND c.verified_at IS NOT NULL AND NOT (c.quick_key = NEW.quick_key AND c.dest_id = NEW.dest_id) UNION SELECT s.dest_id FROM replaced_copies s WHERE s.quick_key = NEW.quick_key AND s.dest_id = NEW.dest_id AND s.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, -1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n - 1;
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = NEW.quick_key AND c.verified_at IS NOT NULL AND NOT (c.quick_key = NEW.quick_key AND c.dest_id = NEW.dest_id) ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, 1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER census_marks_replaced AFTER INSERT ON library_marks WHEN EXISTS (SELECT 1 FROM replaced_library_marks s WHERE s.quick_key = NEW.quick_key) BEGIN
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = f.quick_key AND c.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, 1 FROM replaced_library_marks s JOIN files f ON f.quick_key = s.quick_key WHERE s.quick_key = NEW.quick_key AND f.src_name IS NOT NULL AND s.deleted_at IS NOT NULL ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER census_file_in AFTER INSERT ON files BEGIN
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(NEW.ext, ''), (CASE WHEN NEW.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN NEW.quick_key IS NOT NULL AND NEW.sha256 IS NOT NULL AND typeof(NEW.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN NEW.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = NEW.quick_key AND c.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(NEW.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(NEW.imported_at AS TEXT))), CASE WHEN COALESCE(NEW.day_folder, '') = '' THEN 0 WHEN COALESCE(NEW.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, 1 WHERE NEW.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = NEW.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER census_file_out AFTER DELETE ON files BEGIN
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(OLD.ext, ''), (CASE WHEN OLD.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN OLD.quick_key IS NOT NULL AND OLD.sha256 IS NOT NULL AND typeof(OLD.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN OLD.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = OLD.quick_key AND c.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(OLD.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(OLD.imported_at AS TEXT))), CASE WHEN COALESCE(OLD.day_folder, '') = '' THEN 0 WHEN COALESCE(OLD.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, -1 WHERE OLD.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = OLD.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n - 1;
END;
CREATE TRIGGER census_file_change AFTER UPDATE OF quick_key, sha256, size, src_name, ext, dest_path, day_folder, imported_at ON files BEGIN
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(OLD.ext, ''), (CASE WHEN OLD.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN OLD.quick_key IS NOT NULL AND OLD.sha256 IS NOT NULL AND typeof(OLD.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN OLD.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = OLD.quick_key AND c.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(OLD.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(OLD.imported_at AS TEXT))), CASE WHEN COALESCE(OLD.day_folder, '') = '' THEN 0 WHEN COALESCE(OLD.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, -1 WHERE OLD.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = OLD.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n - 1;
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(NEW.ext, ''), (CASE WHEN NEW.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN NEW.quick_key IS NOT NULL AND NEW.sha256 IS NOT NULL AND typeof(NEW.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN NEW.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = NEW.quick_key AND c.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(NEW.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(NEW.imported_at AS TEXT))), CASE WHEN COALESCE(NEW.day_folder, '') = '' THEN 0 WHEN COALESCE(NEW.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, 1 WHERE NEW.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = NEW.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER census_copy_in AFTER INSERT ON copies WHEN NEW.verified_at IS NOT NULL BEGIN
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = NEW.quick_key AND c.verified_at IS NOT NULL AND NOT (c.quick_key = NEW.quick_key AND c.dest_id = NEW.dest_id) ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, -1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n - 1;
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = NEW.quick_key AND c.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, 1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER census_copy_out AFTER DELETE ON copies WHEN OLD.verified_at IS NOT NULL BEGIN
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = OLD.quick_key AND c.verified_at IS NOT NULL UNION SELECT OLD.dest_id WHERE OLD.quick_key = OLD.quick_key AND OLD.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, -1 FROM files f WHERE f.quick_key = OLD.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n - 1;
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = OLD.quick_key AND c.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, 1 FROM files f WHERE f.quick_key = OLD.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER census_copy_change AFTER UPDATE OF quick_key, dest_id, verified_at ON copies WHEN (OLD.verified_at IS NULL) <> (NEW.verified_at IS NULL) OR (OLD.quick_key IS NOT NEW.quick_key OR OLD.dest_id IS NOT NEW.dest_id) AND NEW.verified_at IS NOT NULL BEGIN
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = OLD.quick_key AND c.verified_at IS NOT NULL AND NOT (c.quick_key = NEW.quick_key AND c.dest_id = NEW.dest_id) UNION SELECT OLD.dest_id WHERE OLD.quick_key = OLD.quick_key AND OLD.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, -1 FROM files f WHERE f.quick_key = OLD.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n - 1;
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = OLD.quick_key AND c.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, 1 FROM files f WHERE f.quick_key = OLD.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n + 1;
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = NEW.quick_key AND c.verified_at IS NOT NULL AND NOT (c.quick_key = NEW.quick_key AND c.dest_id = NEW.dest_id) UNION SELECT OLD.dest_id WHERE OLD.quick_key = NEW.quick_key AND OLD.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, -1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL) AND NEW.quick_key IS NOT OLD.quick_key ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n - 1;
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = NEW.quick_key AND c.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, 1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL) AND NEW.quick_key IS NOT OLD.quick_key ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER census_marks_in AFTER INSERT ON library_marks BEGIN
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = f.quick_key AND c.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, -1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.src_name IS NOT NULL AND NEW.deleted_at IS NOT NULL ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n - 1;
END;
CREATE TRIGGER census_marks_out AFTER DELETE ON library_marks BEGIN
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = f.quick_key AND c.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, 1 FROM files f WHERE f.quick_key = OLD.quick_key AND f.src_name IS NOT NULL AND OLD.deleted_at IS NOT NULL ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER census_marks_change AFTER UPDATE OF quick_key, deleted_at ON library_marks BEGIN
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = f.quick_key AND c.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, 1 FROM files f WHERE f.quick_key = OLD.quick_key AND f.src_name IS NOT NULL AND OLD.deleted_at IS NOT NULL ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n + 1;
INSERT INTO census_classes (ext, flags, verified, since, frontier, n) SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = f.quick_key AND c.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, -1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.src_name IS NOT NULL AND NEW.deleted_at IS NOT NULL ON CONFLICT (ext, flags, verified, since, frontier) DO UPDATE SET n = n - 1;
END;
CREATE TRIGGER census_meta_in AFTER INSERT ON meta WHEN (NEW.key = 'cloud_enabled_at' OR NEW.key = 'cloud_frontier_date' OR NEW.key >= 'remote_enabled_at_' AND NEW.key < 'remote_enabled_at`') BEGIN
DELETE FROM census_classes;
INSERT INTO census_classes (ext, flags, verified, since, frontier, n)
 SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = f.quick_key AND c.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, count(*)
 FROM files f
 WHERE f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL)
 GROUP BY 1, 2, 3, 4, 5;
END;
CREATE TRIGGER census_meta_out AFTER DELETE ON meta WHEN (OLD.key = 'cloud_enabled_at' OR OLD.key = 'cloud_frontier_date' OR OLD.key >= 'remote_enabled_at_' AND OLD.key < 'remote_enabled_at`') BEGIN
DELETE FROM census_classes;
INSERT INTO census_classes (ext, flags, verified, since, frontier, n)
 SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = f.quick_key AND c.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, count(*)
 FROM files f
 WHERE f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL)
 GROUP BY 1, 2, 3, 4, 5;
END;
CREATE TRIGGER census_meta_change AFTER UPDATE OF key, value ON meta WHEN ((OLD.key = 'cloud_enabled_at' OR OLD.key = 'cloud_frontier_date' OR OLD.key >= 'remote_enabled_at_' AND OLD.key < 'remote_enabled_at`') OR (NEW.key = 'cloud_enabled_at' OR NEW.key = 'cloud_frontier_date' OR NEW.key >= 'remote_enabled_at_' AND NEW.key < 'remote_enabled_at`')) AND (OLD.key IS NOT NEW.key OR OLD.value IS NOT NEW.value) BEGIN
DELETE FROM census_classes;
INSERT INTO census_classes (ext, flags, verified, since, frontier, n)
 SELECT COALESCE(f.ext, ''), (CASE WHEN f.dest_path IS NOT NULL THEN 1 ELSE 0 END | CASE WHEN f.quick_key IS NOT NULL AND f.sha256 IS NOT NULL AND typeof(f.size) = 'integer' THEN 2 ELSE 0 END | CASE WHEN f.imported_at IS NOT NULL THEN 4 ELSE 0 END), COALESCE((SELECT group_concat(length(CAST(d AS BLOB)) || ':' || d, '') FROM (SELECT c.dest_id AS d FROM copies c WHERE c.quick_key = f.quick_key AND c.verified_at IS NOT NULL ORDER BY 1)), ''), ((SELECT count(*) FROM meta t WHERE t.key = 'cloud_enabled_at' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT)) + (SELECT count(*) FROM meta t WHERE t.key >= 'remote_enabled_at_' AND t.key < 'remote_enabled_at`' AND CAST(t.value AS TEXT) <= CAST(f.imported_at AS TEXT))), CASE WHEN COALESCE(f.day_folder, '') = '' THEN 0 WHEN COALESCE(f.day_folder, '') > (SELECT CAST(t.value AS TEXT) FROM meta t WHERE t.key = 'cloud_frontier_date') THEN 2 ELSE 1 END, count(*)
 FROM files f
 WHERE f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL)
 GROUP BY 1, 2, 3, 4, 5;
END;
