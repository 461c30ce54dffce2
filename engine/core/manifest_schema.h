// ManifestSchema: the tables of "manifest.db" and how an open brings an older
// file up to date.
//
// The file is a plain SQLite database: no trigger, index or view calls a
// function of this engine, so that any SQLite tool can check, vacuum, dump
// and change it. What the indexes and counts need of a file's name and path
// is stored in "files" with the row ("ext", "day_folder": see stampFiles).
// "PRAGMA user_version" holds the schema's version (`version`); a file of a
// later version is refused.
//
// Every table is created with CREATE TABLE IF NOT EXISTS, so a table that
// exists is never altered except by the column migrations of "files"
// (verified_at, session_id, album, ext, day_folder) and of "copies"
// (damaged_at and damage, version 4), each run only when its column is
// missing, and by the making again of an older file's "copies" (a table with
// a row id, before version 2; a path that cannot be NULL, before version 3)
// as the table kept in key order.
// After the tables, the archive backfill gives every "files" row with a
// dest_path an "archive" row in "copies" when it has none. The library's
// order index, day counts and their triggers (ensureLibraryOrder) come with
// the tables; the counts are built once, on the first open that lacks them;
// so are the kept row counts (ManifestCounts::ensure). "camera_files" is
// not part of an open: it is created on first use (Manifest::ensureCameraTable).
//
// Functions run on the connection they are given, which one thread uses at a
// time; they keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/manifest_error.h"
#include "engine/core/result.h"

struct sqlite3;

namespace qf {
class Manifest;
}

namespace qf::ManifestSchema {

// The schema version this engine writes and reads ("PRAGMA user_version").
// A file without one (0) is an older engine's and is brought up to date.
inline constexpr int64_t version = 6;

// The statement that creates "camera_files".
extern const char* const cameraFilesTable;

// Creates the missing tables and indexes in their fixed order, adds the
// missing columns of "files" and runs the archive backfill, all in one
// transaction (a new file costs one commit). The first statement that fails
// ends it with sql and SQLite's message, and nothing of it stays applied. A
// file of a later version fails with newerVersion before anything is written.
// Without `backfill` the archive backfill is left out, so that an open of a
// file whose schema is current writes nothing.
Status<ManifestError> bringUpToDate(sqlite3* db, bool backfill = true);

// The schema version of the file ("PRAGMA user_version"); nothing when it
// cannot be read.
std::optional<int64_t> versionOf(sqlite3* db);
// Whether the file holds records of an earlier version than this engine's
// (any version below `version`, 0 for the files of engines before versions):
// a "files" table under an older version. An open that may write upgrades
// them (bringUpToDate); a reader reads them as they stand. A file without
// any table is a new one, not an older one.
bool olderRecords(sqlite3* db);
// The reason an open gives for a file of a later version than this engine's.
ManifestError newerVersion(int64_t found);

// Triggers by name, each with the statement that creates it, as the file
// stores it in sqlite_master.
using Triggers = std::vector<std::pair<std::string, std::string>>;
// The trigger `name`, which runs `body` (statements, each ending in ";")
// after `event` ("INSERT ON files", "UPDATE OF day ON library_day_counts").
Triggers::value_type afterTrigger(const std::string& name, const std::string& event,
                                  const std::string& body);
// Whether every one of `triggers` is in the file exactly as this engine
// makes it (a trigger of the same name that does something else is not).
bool triggersPresent(sqlite3* db, const Triggers& triggers);
// Whether every one of `triggers` is in the file by its name, whatever it
// does: in a file of an earlier version, its engine's own triggers of that
// name keep the counts.
bool triggersNamed(sqlite3* db, const Triggers& triggers);
// Drops and creates again every one of `triggers`, then runs `recount` (the
// statements that empty and count again what they keep), in the caller's
// transaction.
Status<ManifestError> remakeCounted(sqlite3* db, const Triggers& triggers,
                                    const std::vector<std::string>& recount);
// Counts kept by triggers are right only while every trigger has been there
// since they were counted: when any is missing or different (an older
// engine's file, or one changed by other tools), remakeCounted; otherwise
// nothing.
Status<ManifestError> keepCounted(sqlite3* db, const Triggers& triggers,
                                  const std::vector<std::string>& recount);

// Counts that survive a REPLACE by any connection. A REPLACE takes out the
// row of the key it inserts, and fires the delete triggers for it only on a
// connection with recursive_triggers on (this engine's are; the stock sqlite3
// shell's are not). So every counted table keeps, in "replaced_" + its name,
// the row of a key about to be inserted (stashTriggers: kept before every
// insert, dropped when the row is deleted), and each group of
// kept counts has one more insert trigger that counts out the row kept for
// the new row's key (stashedRow), which is there only when the insert
// replaced it without its delete triggers. The counted tables: files, copies,
// library_marks, library_tags, library_ratings, camera_files.
//
// The table that keeps the replaced rows of `table`.
std::string stashTable(const std::string& table);
// "FROM replaced_T ALIAS WHERE ALIAS.k = NEW.k ...": the row kept for the key
// of the row a trigger on `table` inserts.
std::string stashedRow(const std::string& table, const std::string& alias);
// " JOIN replaced_T ALIAS ON ALIAS.k = NEW.k ...": the same row joined.
std::string stashJoin(const std::string& table, const std::string& alias);
// "EXISTS (...)": whether such a row is kept.
std::string stashed(const std::string& table);
// The triggers that keep them for `table`; a group of counts over `table`
// holds them among its own.
Triggers stashTriggers(const std::string& table);
// Creates the table that keeps them for `table`, in the caller's transaction
// (when missing).
Status<ManifestError> ensureStash(sqlite3* db, const std::string& table);
// Empties those tables (what an INSERT OR IGNORE of an existing key leaves);
// an open that writes does it.
Status<ManifestError> clearStashes(sqlite3* db);

// Drops every trigger, index and view of an older engine that calls one of
// the SQL functions that engine registered; the open makes them again in
// their plain form, and counts again what their triggers kept.
Status<ManifestError> dropFunctionCalls(sqlite3* db);

// The stored facts of "files" that the indexes and counts read:
//   ext         ManifestCensus::extensionOf(src_name)
//   day_folder  DayFolder::of(dest_path), "" when it has none
// The engine writes them with every row. A row written or changed by another
// tool has them NULL (a new row leaves them out; trigger "files_restamp"
// clears them when src_name or dest_path changes without them), and
// stampFiles fills them in: at every open, and after the engine's own moves.
// Until then the row is counted under those NULLs, consistently, and
// unstampedFiles tells the readers that need the true values.
Status<ManifestError> ensureStamps(sqlite3* db);
// Stamps every row whose stamps are NULL, in the caller's transaction.
Status<ManifestError> stampFiles(sqlite3* db);
Status<ManifestError> stampFiles(Manifest& manifest);
// Whether any row waits for its stamps.
bool unstampedFiles(sqlite3* db);
// The stamps of a row with this name and path.
std::string extStamp(std::string_view srcName);
std::string dayFolderStamp(const std::optional<std::string>& destPath);
// The library's day of files row `row` as SQL (of the table itself when
// `row` is empty): its day folder, else the first ten characters of its
// import time, else "".
std::string libraryDay(const std::string& row);

// The library's order index, its day counts ("library_day_counts": listed
// photos per day and per set of views) and the triggers that keep them; when
// any trigger is missing, the triggers are made again and the counts built
// from the rows, in the caller's transaction. Part of bringUpToDate.
Status<ManifestError> ensureLibraryOrder(sqlite3* db);
// The views a photo is listed in, as bits (1 photos, 2 hidden, 4 recently
// deleted, 8 removed), as SQL of the three marks of its "library_marks" row;
// a photo without a row is in photos alone.
std::string libraryViewBits(const std::string& hidden, const std::string& deleted, const std::string& purged);
// The library's marked photos in list order ("library_marked_order": a row per
// listed photo and marked view, 2 hidden, 4 recently deleted, 8 removed, with
// its day and name) and the triggers that keep it, so that a page of those
// views is a range of its key instead of a walk along every photo; built
// from the rows as ensureLibraryOrder builds the day counts.
Status<ManifestError> ensureLibraryMarked(sqlite3* db);

// The protection census's classes (see manifest_census.h) and the triggers
// that keep them; built from the rows when any trigger is missing, in the
// caller's transaction. Part of bringUpToDate.
Status<ManifestError> ensureCensus(sqlite3* db);
// Whether the census classes are kept: their table and all their triggers
// are there as this engine makes them, and no row waits for its stamps.
bool censusKept(sqlite3* db);
// Whether a file of an earlier version read as it stands (olderRecords) has
// the census groups that version's engine kept by day: the table and every
// census trigger there by name (as ManifestCounts reads its counts), and no
// row waiting for its stamps.
bool olderCensusReadable(sqlite3* db);
// The library's tag counts ("library_tag_counts": tag rows per tag, case
// variants together, and per class of their photos) and the triggers that
// keep them; built as ensureLibraryOrder builds the day counts.
Status<ManifestError> ensureLibraryTagCounts(sqlite3* db);
// The library's photos per year and set of views ("library_year_counts"),
// kept from the day counts; after ensureLibraryOrder.
Status<ManifestError> ensureLibraryYears(sqlite3* db);

// The column names of a table of this schema ("PRAGMA table_info"); empty when
// the table does not exist or the statement cannot be prepared. `table` is one
// of the schema's own names, never an outside value.
std::set<std::string> columnNames(sqlite3* db, const std::string& table);

}  // namespace qf::ManifestSchema
