-- The records of the release before the schema had versions (no user_version),
-- as that release's engine left them: a card of three photos and a movie
-- imported with one backup drive, one photo tagged "family", one hidden;
-- dumped with the sqlite3 shell's .dump. Its order index calls library_day, a
-- function only that engine registered: whoever builds the file from this
-- text registers a stand-in first.
PRAGMA foreign_keys=OFF;
BEGIN TRANSACTION;
CREATE TABLE files (
    quick_key   TEXT PRIMARY KEY,
    sha256      TEXT,
    size        INTEGER NOT NULL,
    src_name    TEXT NOT NULL,
    dest_path   TEXT,
    imported_at TEXT NOT NULL
, verified_at TEXT, session_id INTEGER, album TEXT);
INSERT INTO files VALUES('5286b429e67783c9db30ae27ea5ed9838fe927e452c8f3e1bf1969a3c71d0ce6','efdcd1f65053ec4135d2f79f3782e59642c049068926e9b686ffc40044b921c1',215,'IMG_0001.JPG','/tmp/previous-release/archive/2026/2026-12-16/IMG_0001.JPG','2026-12-16T11:42:14.594845','2026-12-16T11:42:14.594845',1,NULL);
INSERT INTO files VALUES('244dc13e2aea525b7d851fe98fc685f87e777af7d98dde623463742490cd0501','4e1b4f90c905ec70b3657ae1a28accee7a3a231c2867c1b4b7da3fa348f89e3a',215,'IMG_0002.JPG','/tmp/previous-release/archive/2026/2026-12-16/IMG_0002.JPG','2026-12-16T11:42:14.594989','2026-12-16T11:42:14.594989',1,NULL);
INSERT INTO files VALUES('5e4d0206303ab82bca9a37104d864d3322903ef32470012c98208ccc3231efef','6d49ed651215f9d25f755fd3144c6d04aaa3b63d9067d3453f29ca230fe56285',215,'IMG_0003.JPG','/tmp/previous-release/archive/2026/2026-12-16/IMG_0003.JPG','2026-12-16T11:42:14.595067','2026-12-16T11:42:14.595067',1,NULL);
INSERT INTO files VALUES('c4654b3149223320a5456093b6ffd462b61ed6223f704eb2d8ff7e9df64dcdc5','21e02994c3b19364e42850ab255920d0d0ccf7f981ed10b5a4a5f2507b64ea96',306,'MVI_0004.MOV','/tmp/previous-release/archive/2026/2026-12-16/MVI_0004.MOV','2026-12-16T11:42:14.595128','2026-12-16T11:42:14.595128',1,NULL);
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
INSERT INTO sessions VALUES(1,'2026-12-16T11:42:14.356027','2026-12-16T11:42:15.084828','folder','/tmp/previous-release/card',NULL,4,4,0,0,951,4);
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);
INSERT INTO meta VALUES('staging_no_room','');
CREATE TABLE copies (
    quick_key   TEXT NOT NULL,
    dest_id     TEXT NOT NULL,
    path        TEXT NOT NULL,
    sha256      TEXT,
    size        INTEGER,
    verified_at TEXT,
    PRIMARY KEY (quick_key, dest_id)
);
INSERT INTO copies VALUES('5286b429e67783c9db30ae27ea5ed9838fe927e452c8f3e1bf1969a3c71d0ce6','archive','/tmp/previous-release/archive/2026/2026-12-16/IMG_0001.JPG','efdcd1f65053ec4135d2f79f3782e59642c049068926e9b686ffc40044b921c1',215,'2026-12-16T11:42:14.594845');
INSERT INTO copies VALUES('5286b429e67783c9db30ae27ea5ed9838fe927e452c8f3e1bf1969a3c71d0ce6','drive1','/tmp/previous-release/drive/2026/2026-12-16/IMG_0001.JPG','efdcd1f65053ec4135d2f79f3782e59642c049068926e9b686ffc40044b921c1',215,'2026-12-16T11:42:14.594845');
INSERT INTO copies VALUES('244dc13e2aea525b7d851fe98fc685f87e777af7d98dde623463742490cd0501','archive','/tmp/previous-release/archive/2026/2026-12-16/IMG_0002.JPG','4e1b4f90c905ec70b3657ae1a28accee7a3a231c2867c1b4b7da3fa348f89e3a',215,'2026-12-16T11:42:14.594989');
INSERT INTO copies VALUES('244dc13e2aea525b7d851fe98fc685f87e777af7d98dde623463742490cd0501','drive1','/tmp/previous-release/drive/2026/2026-12-16/IMG_0002.JPG','4e1b4f90c905ec70b3657ae1a28accee7a3a231c2867c1b4b7da3fa348f89e3a',215,'2026-12-16T11:42:14.594989');
INSERT INTO copies VALUES('5e4d0206303ab82bca9a37104d864d3322903ef32470012c98208ccc3231efef','archive','/tmp/previous-release/archive/2026/2026-12-16/IMG_0003.JPG','6d49ed651215f9d25f755fd3144c6d04aaa3b63d9067d3453f29ca230fe56285',215,'2026-12-16T11:42:14.595067');
INSERT INTO copies VALUES('5e4d0206303ab82bca9a37104d864d3322903ef32470012c98208ccc3231efef','drive1','/tmp/previous-release/drive/2026/2026-12-16/IMG_0003.JPG','6d49ed651215f9d25f755fd3144c6d04aaa3b63d9067d3453f29ca230fe56285',215,'2026-12-16T11:42:14.595067');
INSERT INTO copies VALUES('c4654b3149223320a5456093b6ffd462b61ed6223f704eb2d8ff7e9df64dcdc5','archive','/tmp/previous-release/archive/2026/2026-12-16/MVI_0004.MOV','21e02994c3b19364e42850ab255920d0d0ccf7f981ed10b5a4a5f2507b64ea96',306,'2026-12-16T11:42:14.595128');
INSERT INTO copies VALUES('c4654b3149223320a5456093b6ffd462b61ed6223f704eb2d8ff7e9df64dcdc5','drive1','/tmp/previous-release/drive/2026/2026-12-16/MVI_0004.MOV','21e02994c3b19364e42850ab255920d0d0ccf7f981ed10b5a4a5f2507b64ea96',306,'2026-12-16T11:42:14.595128');
CREATE TABLE library_marks (
    quick_key  TEXT PRIMARY KEY,
    hidden_at  TEXT,
    deleted_at TEXT,
    purged_at  TEXT,
    gphotos_listed_at TEXT
);
INSERT INTO library_marks VALUES('244dc13e2aea525b7d851fe98fc685f87e777af7d98dde623463742490cd0501','2026-12-16T11:42:15.822959',NULL,NULL,NULL);
CREATE TABLE library_tags (
    quick_key TEXT NOT NULL,
    tag       TEXT NOT NULL COLLATE NOCASE,
    added_at  TEXT,
    PRIMARY KEY (quick_key, tag)
);
INSERT INTO library_tags VALUES('5286b429e67783c9db30ae27ea5ed9838fe927e452c8f3e1bf1969a3c71d0ce6','family','2026-12-16T11:42:15.527226');
CREATE TABLE library_ratings (
    quick_key TEXT PRIMARY KEY,
    rating    INTEGER,
    pick      INTEGER
);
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
INSERT INTO proven_sources VALUES('5286b429e67783c9db30ae27ea5ed9838fe927e452c8f3e1bf1969a3c71d0ce6',215,1797421333680901);
INSERT INTO proven_sources VALUES('244dc13e2aea525b7d851fe98fc685f87e777af7d98dde623463742490cd0501',215,1797421333680901);
INSERT INTO proven_sources VALUES('5e4d0206303ab82bca9a37104d864d3322903ef32470012c98208ccc3231efef',215,1797421333680901);
INSERT INTO proven_sources VALUES('c4654b3149223320a5456093b6ffd462b61ed6223f704eb2d8ff7e9df64dcdc5',306,1797421333680901);
CREATE TABLE library_day_counts (
    day   TEXT NOT NULL,
    views INTEGER NOT NULL,
    n     INTEGER NOT NULL,
    PRIMARY KEY (day, views)
) WITHOUT ROWID;
INSERT INTO library_day_counts VALUES('2026-12-16',1,3);
INSERT INTO library_day_counts VALUES('2026-12-16',2,1);
CREATE TABLE manifest_counts (
    kind  TEXT NOT NULL,
    ident TEXT NOT NULL,
    n     INTEGER NOT NULL,
    bytes INTEGER NOT NULL,
    PRIMARY KEY (kind, ident)
) WITHOUT ROWID;
INSERT INTO manifest_counts VALUES('deleted','',0,0);
INSERT INTO manifest_counts VALUES('evicted','',0,0);
INSERT INTO manifest_counts VALUES('files','',4,951);
INSERT INTO manifest_counts VALUES('hidden','',1,0);
INSERT INTO manifest_counts VALUES('removed','',0,0);
INSERT INTO manifest_counts VALUES('staged','',4,951);
INSERT INTO manifest_counts VALUES('verified_copies','archive',4,0);
INSERT INTO manifest_counts VALUES('verified_copies','drive1',4,0);
INSERT INTO manifest_counts VALUES('verified_files','',4,0);
CREATE TABLE census_groups (
    ext         TEXT NOT NULL,
    import_key  TEXT NOT NULL,
    capture_day TEXT NOT NULL,
    flags       INTEGER NOT NULL,
    verified    TEXT NOT NULL,
    n           INTEGER NOT NULL,
    PRIMARY KEY (ext, import_key, capture_day, flags, verified)
) WITHOUT ROWID;
INSERT INTO census_groups VALUES('jpg','2026-12-16','2026-12-16',7,'',0);
INSERT INTO census_groups VALUES('jpg','2026-12-16','2026-12-16',7,'7:archive',0);
INSERT INTO census_groups VALUES('jpg','2026-12-16','2026-12-16',7,'7:archive6:drive1',3);
INSERT INTO census_groups VALUES('mov','2026-12-16','2026-12-16',7,'',0);
INSERT INTO census_groups VALUES('mov','2026-12-16','2026-12-16',7,'7:archive',0);
INSERT INTO census_groups VALUES('mov','2026-12-16','2026-12-16',7,'7:archive6:drive1',1);
CREATE TABLE census_verified (
    quick_key TEXT NOT NULL PRIMARY KEY,
    ids       TEXT NOT NULL
) WITHOUT ROWID;
INSERT INTO census_verified VALUES('244dc13e2aea525b7d851fe98fc685f87e777af7d98dde623463742490cd0501','7:archive6:drive1');
INSERT INTO census_verified VALUES('5286b429e67783c9db30ae27ea5ed9838fe927e452c8f3e1bf1969a3c71d0ce6','7:archive6:drive1');
INSERT INTO census_verified VALUES('5e4d0206303ab82bca9a37104d864d3322903ef32470012c98208ccc3231efef','7:archive6:drive1');
INSERT INTO census_verified VALUES('c4654b3149223320a5456093b6ffd462b61ed6223f704eb2d8ff7e9df64dcdc5','7:archive6:drive1');
CREATE TABLE library_tag_counts (
    tag    TEXT NOT NULL COLLATE NOCASE,
    listed INTEGER NOT NULL,
    views  INTEGER NOT NULL,
    pick   INTEGER NOT NULL,
    stars  INTEGER NOT NULL,
    n      INTEGER NOT NULL,
    PRIMARY KEY (tag, listed, views, pick, stars)
) WITHOUT ROWID;
INSERT INTO library_tag_counts VALUES('family',1,1,0,0,1);
CREATE TABLE library_year_counts (
    year  TEXT NOT NULL,
    views INTEGER NOT NULL,
    n     INTEGER NOT NULL,
    PRIMARY KEY (year, views)
) WITHOUT ROWID;
INSERT INTO library_year_counts VALUES('2026',1,3);
INSERT INTO library_year_counts VALUES('2026',2,1);
DELETE FROM sqlite_sequence;
INSERT INTO sqlite_sequence VALUES('sessions',1);
CREATE INDEX files_dest_path ON files(dest_path);
CREATE INDEX copies_verified ON copies(quick_key, verified_at, dest_id);
CREATE INDEX copies_dest ON copies(dest_id, verified_at);
CREATE INDEX files_imported_at ON files(imported_at, size);
CREATE INDEX library_tags_tag ON library_tags(tag);
CREATE INDEX files_library_order ON files(library_day(dest_path, imported_at) DESC, src_name, quick_key) WHERE dest_path IS NOT NULL;
CREATE TRIGGER library_days_file_in AFTER INSERT ON files BEGIN
INSERT INTO library_day_counts (day, views, n) SELECT library_day(NEW.dest_path, NEW.imported_at), COALESCE((SELECT (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) FROM library_marks m WHERE m.quick_key = NEW.quick_key), 1), 1 WHERE NEW.quick_key IS NOT NULL AND NEW.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER library_days_file_out AFTER DELETE ON files BEGIN
UPDATE library_day_counts SET n = n - 1 WHERE (day, views) IN (SELECT library_day(OLD.dest_path, OLD.imported_at), COALESCE((SELECT (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) FROM library_marks m WHERE m.quick_key = OLD.quick_key), 1) WHERE OLD.quick_key IS NOT NULL AND OLD.dest_path IS NOT NULL);
END;
CREATE TRIGGER library_days_file_change AFTER UPDATE OF quick_key, dest_path, imported_at ON files BEGIN
UPDATE library_day_counts SET n = n - 1 WHERE (day, views) IN (SELECT library_day(OLD.dest_path, OLD.imported_at), COALESCE((SELECT (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) FROM library_marks m WHERE m.quick_key = OLD.quick_key), 1) WHERE OLD.quick_key IS NOT NULL AND OLD.dest_path IS NOT NULL);
INSERT INTO library_day_counts (day, views, n) SELECT library_day(NEW.dest_path, NEW.imported_at), COALESCE((SELECT (CASE WHEN m.hidden_at IS NULL AND m.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN m.hidden_at IS NOT NULL AND m.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN m.deleted_at IS NOT NULL AND m.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN m.purged_at IS NOT NULL THEN 8 ELSE 0 END) FROM library_marks m WHERE m.quick_key = NEW.quick_key), 1), 1 WHERE NEW.quick_key IS NOT NULL AND NEW.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER library_days_marks_in AFTER INSERT ON library_marks BEGIN
UPDATE library_day_counts SET n = n - 1 WHERE (day, views) IN (SELECT library_day(f.dest_path, f.imported_at), 1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.dest_path IS NOT NULL);
INSERT INTO library_day_counts (day, views, n) SELECT library_day(f.dest_path, f.imported_at), (CASE WHEN NEW.hidden_at IS NULL AND NEW.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN NEW.hidden_at IS NOT NULL AND NEW.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN NEW.deleted_at IS NOT NULL AND NEW.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN NEW.purged_at IS NOT NULL THEN 8 ELSE 0 END), 1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER library_days_marks_out AFTER DELETE ON library_marks BEGIN
UPDATE library_day_counts SET n = n - 1 WHERE (day, views) IN (SELECT library_day(f.dest_path, f.imported_at), (CASE WHEN OLD.hidden_at IS NULL AND OLD.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN OLD.hidden_at IS NOT NULL AND OLD.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN OLD.deleted_at IS NOT NULL AND OLD.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN OLD.purged_at IS NOT NULL THEN 8 ELSE 0 END) FROM files f WHERE f.quick_key = OLD.quick_key AND f.dest_path IS NOT NULL);
INSERT INTO library_day_counts (day, views, n) SELECT library_day(f.dest_path, f.imported_at), 1, 1 FROM files f WHERE f.quick_key = OLD.quick_key AND f.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER library_days_marks_change AFTER UPDATE OF quick_key, hidden_at, deleted_at, purged_at ON library_marks BEGIN
UPDATE library_day_counts SET n = n - 1 WHERE (day, views) IN (SELECT library_day(f.dest_path, f.imported_at), (CASE WHEN OLD.hidden_at IS NULL AND OLD.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN OLD.hidden_at IS NOT NULL AND OLD.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN OLD.deleted_at IS NOT NULL AND OLD.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN OLD.purged_at IS NOT NULL THEN 8 ELSE 0 END) FROM files f WHERE f.quick_key = OLD.quick_key AND f.dest_path IS NOT NULL);
INSERT INTO library_day_counts (day, views, n) SELECT library_day(f.dest_path, f.imported_at), 1, 1 FROM files f WHERE f.quick_key = OLD.quick_key AND f.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n + 1;
UPDATE library_day_counts SET n = n - 1 WHERE (day, views) IN (SELECT library_day(f.dest_path, f.imported_at), 1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.dest_path IS NOT NULL);
INSERT INTO library_day_counts (day, views, n) SELECT library_day(f.dest_path, f.imported_at), (CASE WHEN NEW.hidden_at IS NULL AND NEW.deleted_at IS NULL THEN 1 ELSE 0 END | CASE WHEN NEW.hidden_at IS NOT NULL AND NEW.deleted_at IS NULL THEN 2 ELSE 0 END | CASE WHEN NEW.deleted_at IS NOT NULL AND NEW.purged_at IS NULL THEN 4 ELSE 0 END | CASE WHEN NEW.purged_at IS NOT NULL THEN 8 ELSE 0 END), 1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.dest_path IS NOT NULL ON CONFLICT (day, views) DO UPDATE SET n = n + 1;
END;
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
CREATE TRIGGER counts_copies_in AFTER INSERT ON copies BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'verified_copies', NEW.dest_id, 1, 1 * COALESCE(0, 0) WHERE NEW.verified_at IS NOT NULL
 UNION ALL SELECT 'evicted', '', 1, 1 * COALESCE(0, 0) WHERE NEW.dest_id = 'archive' AND NEW.path LIKE 'evicted:%'
 UNION ALL SELECT 'staged', '', 1, 1 * COALESCE(NEW.size, 0) WHERE NEW.dest_id = 'archive' AND NEW.path NOT LIKE 'evicted:%' AND NEW.path NOT LIKE 'deleted:%')
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER counts_copies_out AFTER DELETE ON copies BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'verified_copies', OLD.dest_id, -1, -1 * COALESCE(0, 0) WHERE OLD.verified_at IS NOT NULL
 UNION ALL SELECT 'evicted', '', -1, -1 * COALESCE(0, 0) WHERE OLD.dest_id = 'archive' AND OLD.path LIKE 'evicted:%'
 UNION ALL SELECT 'staged', '', -1, -1 * COALESCE(OLD.size, 0) WHERE OLD.dest_id = 'archive' AND OLD.path NOT LIKE 'evicted:%' AND OLD.path NOT LIKE 'deleted:%')
 WHERE 1 ON CONFLICT (kind, ident) DO UPDATE SET n = n + excluded.n, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER counts_copies_change AFTER UPDATE OF dest_id, path, size, verified_at ON copies BEGIN
INSERT INTO manifest_counts (kind, ident, n, bytes) SELECT * FROM (
 SELECT 'verified_copies', OLD.dest_id, -1, -1 * COALESCE(0, 0) WHERE OLD.verified_at IS NOT NULL
 UNION ALL SELECT 'evicted', '', -1, -1 * COALESCE(0, 0) WHERE OLD.dest_id = 'archive' AND OLD.path LIKE 'evicted:%'
 UNION ALL SELECT 'staged', '', -1, -1 * COALESCE(OLD.size, 0) WHERE OLD.dest_id = 'archive' AND OLD.path NOT LIKE 'evicted:%' AND OLD.path NOT LIKE 'deleted:%'
 UNION ALL SELECT 'verified_copies', NEW.dest_id, 1, 1 * COALESCE(0, 0) WHERE NEW.verified_at IS NOT NULL
 UNION ALL SELECT 'evicted', '', 1, 1 * COALESCE(0, 0) WHERE NEW.dest_id = 'archive' AND NEW.path LIKE 'evicted:%'
 UNION ALL SELECT 'staged', '', 1, 1 * COALESCE(NEW.size, 0) WHERE NEW.dest_id = 'archive' AND NEW.path NOT LIKE 'evicted:%' AND NEW.path NOT LIKE 'deleted:%')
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
CREATE TRIGGER census_file_in AFTER INSERT ON files BEGIN
INSERT INTO census_groups (ext, import_key, capture_day, flags, verified, n) SELECT census_ext(NEW.src_name), census_import_key(NEW.imported_at), census_capture_day(NEW.dest_path), census_flags(NEW.quick_key, NEW.sha256, NEW.size, NEW.dest_path, NEW.imported_at), COALESCE((SELECT v.ids FROM census_verified v WHERE v.quick_key = NEW.quick_key), ''), 1 WHERE NEW.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = NEW.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, import_key, capture_day, flags, verified) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER census_file_out AFTER DELETE ON files BEGIN
UPDATE census_groups SET n = n - 1 WHERE (ext, import_key, capture_day, flags, verified) IN (SELECT census_ext(OLD.src_name), census_import_key(OLD.imported_at), census_capture_day(OLD.dest_path), census_flags(OLD.quick_key, OLD.sha256, OLD.size, OLD.dest_path, OLD.imported_at), COALESCE((SELECT v.ids FROM census_verified v WHERE v.quick_key = OLD.quick_key), '') WHERE OLD.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = OLD.quick_key AND m.deleted_at IS NOT NULL));
END;
CREATE TRIGGER census_file_change AFTER UPDATE OF quick_key, sha256, size, src_name, dest_path, imported_at ON files BEGIN
UPDATE census_groups SET n = n - 1 WHERE (ext, import_key, capture_day, flags, verified) IN (SELECT census_ext(OLD.src_name), census_import_key(OLD.imported_at), census_capture_day(OLD.dest_path), census_flags(OLD.quick_key, OLD.sha256, OLD.size, OLD.dest_path, OLD.imported_at), COALESCE((SELECT v.ids FROM census_verified v WHERE v.quick_key = OLD.quick_key), '') WHERE OLD.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = OLD.quick_key AND m.deleted_at IS NOT NULL));
INSERT INTO census_groups (ext, import_key, capture_day, flags, verified, n) SELECT census_ext(NEW.src_name), census_import_key(NEW.imported_at), census_capture_day(NEW.dest_path), census_flags(NEW.quick_key, NEW.sha256, NEW.size, NEW.dest_path, NEW.imported_at), COALESCE((SELECT v.ids FROM census_verified v WHERE v.quick_key = NEW.quick_key), ''), 1 WHERE NEW.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = NEW.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, import_key, capture_day, flags, verified) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER census_copy_in AFTER INSERT ON copies BEGIN
DELETE FROM census_verified WHERE quick_key = NEW.quick_key AND NOT EXISTS (SELECT 1 FROM copies c WHERE c.quick_key = NEW.quick_key AND c.verified_at IS NOT NULL);
INSERT INTO census_verified (quick_key, ids) SELECT NEW.quick_key, ids FROM (SELECT group_concat(length(CAST(c.dest_id AS BLOB)) || ':' || c.dest_id, '') AS ids FROM (SELECT c.dest_id FROM copies c WHERE c.quick_key = NEW.quick_key AND c.verified_at IS NOT NULL ORDER BY c.dest_id) c) WHERE ids IS NOT NULL AND NEW.quick_key IS NOT NULL ON CONFLICT (quick_key) DO UPDATE SET ids = excluded.ids WHERE ids IS NOT excluded.ids;
END;
CREATE TRIGGER census_copy_out AFTER DELETE ON copies BEGIN
DELETE FROM census_verified WHERE quick_key = OLD.quick_key AND NOT EXISTS (SELECT 1 FROM copies c WHERE c.quick_key = OLD.quick_key AND c.verified_at IS NOT NULL);
INSERT INTO census_verified (quick_key, ids) SELECT OLD.quick_key, ids FROM (SELECT group_concat(length(CAST(c.dest_id AS BLOB)) || ':' || c.dest_id, '') AS ids FROM (SELECT c.dest_id FROM copies c WHERE c.quick_key = OLD.quick_key AND c.verified_at IS NOT NULL ORDER BY c.dest_id) c) WHERE ids IS NOT NULL AND OLD.quick_key IS NOT NULL ON CONFLICT (quick_key) DO UPDATE SET ids = excluded.ids WHERE ids IS NOT excluded.ids;
END;
CREATE TRIGGER census_copy_change AFTER UPDATE OF quick_key, dest_id, verified_at ON copies BEGIN
DELETE FROM census_verified WHERE quick_key = OLD.quick_key AND NOT EXISTS (SELECT 1 FROM copies c WHERE c.quick_key = OLD.quick_key AND c.verified_at IS NOT NULL);
INSERT INTO census_verified (quick_key, ids) SELECT OLD.quick_key, ids FROM (SELECT group_concat(length(CAST(c.dest_id AS BLOB)) || ':' || c.dest_id, '') AS ids FROM (SELECT c.dest_id FROM copies c WHERE c.quick_key = OLD.quick_key AND c.verified_at IS NOT NULL ORDER BY c.dest_id) c) WHERE ids IS NOT NULL AND OLD.quick_key IS NOT NULL ON CONFLICT (quick_key) DO UPDATE SET ids = excluded.ids WHERE ids IS NOT excluded.ids;
DELETE FROM census_verified WHERE quick_key = NEW.quick_key AND NOT EXISTS (SELECT 1 FROM copies c WHERE c.quick_key = NEW.quick_key AND c.verified_at IS NOT NULL);
INSERT INTO census_verified (quick_key, ids) SELECT NEW.quick_key, ids FROM (SELECT group_concat(length(CAST(c.dest_id AS BLOB)) || ':' || c.dest_id, '') AS ids FROM (SELECT c.dest_id FROM copies c WHERE c.quick_key = NEW.quick_key AND c.verified_at IS NOT NULL ORDER BY c.dest_id) c) WHERE ids IS NOT NULL AND NEW.quick_key IS NOT NULL ON CONFLICT (quick_key) DO UPDATE SET ids = excluded.ids WHERE ids IS NOT excluded.ids;
END;
CREATE TRIGGER census_verified_in AFTER INSERT ON census_verified BEGIN
UPDATE census_groups SET n = n - 1 WHERE (ext, import_key, capture_day, flags, verified) IN (SELECT census_ext(f.src_name), census_import_key(f.imported_at), census_capture_day(f.dest_path), census_flags(f.quick_key, f.sha256, f.size, f.dest_path, f.imported_at), '' FROM files f WHERE f.quick_key = NEW.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL));
INSERT INTO census_groups (ext, import_key, capture_day, flags, verified, n) SELECT census_ext(f.src_name), census_import_key(f.imported_at), census_capture_day(f.dest_path), census_flags(f.quick_key, f.sha256, f.size, f.dest_path, f.imported_at), NEW.ids, 1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, import_key, capture_day, flags, verified) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER census_verified_out AFTER DELETE ON census_verified BEGIN
UPDATE census_groups SET n = n - 1 WHERE (ext, import_key, capture_day, flags, verified) IN (SELECT census_ext(f.src_name), census_import_key(f.imported_at), census_capture_day(f.dest_path), census_flags(f.quick_key, f.sha256, f.size, f.dest_path, f.imported_at), OLD.ids FROM files f WHERE f.quick_key = OLD.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL));
INSERT INTO census_groups (ext, import_key, capture_day, flags, verified, n) SELECT census_ext(f.src_name), census_import_key(f.imported_at), census_capture_day(f.dest_path), census_flags(f.quick_key, f.sha256, f.size, f.dest_path, f.imported_at), '', 1 FROM files f WHERE f.quick_key = OLD.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, import_key, capture_day, flags, verified) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER census_verified_change AFTER UPDATE OF quick_key, ids ON census_verified BEGIN
UPDATE census_groups SET n = n - 1 WHERE (ext, import_key, capture_day, flags, verified) IN (SELECT census_ext(f.src_name), census_import_key(f.imported_at), census_capture_day(f.dest_path), census_flags(f.quick_key, f.sha256, f.size, f.dest_path, f.imported_at), OLD.ids FROM files f WHERE f.quick_key = OLD.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL));
INSERT INTO census_groups (ext, import_key, capture_day, flags, verified, n) SELECT census_ext(f.src_name), census_import_key(f.imported_at), census_capture_day(f.dest_path), census_flags(f.quick_key, f.sha256, f.size, f.dest_path, f.imported_at), '', 1 FROM files f WHERE f.quick_key = OLD.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, import_key, capture_day, flags, verified) DO UPDATE SET n = n + 1;
UPDATE census_groups SET n = n - 1 WHERE (ext, import_key, capture_day, flags, verified) IN (SELECT census_ext(f.src_name), census_import_key(f.imported_at), census_capture_day(f.dest_path), census_flags(f.quick_key, f.sha256, f.size, f.dest_path, f.imported_at), '' FROM files f WHERE f.quick_key = NEW.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL));
INSERT INTO census_groups (ext, import_key, capture_day, flags, verified, n) SELECT census_ext(f.src_name), census_import_key(f.imported_at), census_capture_day(f.dest_path), census_flags(f.quick_key, f.sha256, f.size, f.dest_path, f.imported_at), NEW.ids, 1 FROM files f WHERE f.quick_key = NEW.quick_key AND f.src_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM library_marks m WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL) ON CONFLICT (ext, import_key, capture_day, flags, verified) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER census_marks_in AFTER INSERT ON library_marks BEGIN
UPDATE census_groups SET n = n - 1 WHERE (ext, import_key, capture_day, flags, verified) IN (SELECT census_ext(f.src_name), census_import_key(f.imported_at), census_capture_day(f.dest_path), census_flags(f.quick_key, f.sha256, f.size, f.dest_path, f.imported_at), COALESCE((SELECT v.ids FROM census_verified v WHERE v.quick_key = f.quick_key), '') FROM files f WHERE f.quick_key = NEW.quick_key AND f.src_name IS NOT NULL AND NEW.deleted_at IS NOT NULL);
END;
CREATE TRIGGER census_marks_out AFTER DELETE ON library_marks BEGIN
INSERT INTO census_groups (ext, import_key, capture_day, flags, verified, n) SELECT census_ext(f.src_name), census_import_key(f.imported_at), census_capture_day(f.dest_path), census_flags(f.quick_key, f.sha256, f.size, f.dest_path, f.imported_at), COALESCE((SELECT v.ids FROM census_verified v WHERE v.quick_key = f.quick_key), ''), 1 FROM files f WHERE f.quick_key = OLD.quick_key AND f.src_name IS NOT NULL AND OLD.deleted_at IS NOT NULL ON CONFLICT (ext, import_key, capture_day, flags, verified) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER census_marks_change AFTER UPDATE OF quick_key, deleted_at ON library_marks BEGIN
INSERT INTO census_groups (ext, import_key, capture_day, flags, verified, n) SELECT census_ext(f.src_name), census_import_key(f.imported_at), census_capture_day(f.dest_path), census_flags(f.quick_key, f.sha256, f.size, f.dest_path, f.imported_at), COALESCE((SELECT v.ids FROM census_verified v WHERE v.quick_key = f.quick_key), ''), 1 FROM files f WHERE f.quick_key = OLD.quick_key AND f.src_name IS NOT NULL AND OLD.deleted_at IS NOT NULL ON CONFLICT (ext, import_key, capture_day, flags, verified) DO UPDATE SET n = n + 1;
UPDATE census_groups SET n = n - 1 WHERE (ext, import_key, capture_day, flags, verified) IN (SELECT census_ext(f.src_name), census_import_key(f.imported_at), census_capture_day(f.dest_path), census_flags(f.quick_key, f.sha256, f.size, f.dest_path, f.imported_at), COALESCE((SELECT v.ids FROM census_verified v WHERE v.quick_key = f.quick_key), '') FROM files f WHERE f.quick_key = NEW.quick_key AND f.src_name IS NOT NULL AND NEW.deleted_at IS NOT NULL);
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
COMMIT;
