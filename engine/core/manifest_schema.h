// ManifestSchema: the tables of "manifest.db" and how an open brings an older
// file up to date.
//
// Every table is created with CREATE TABLE IF NOT EXISTS, so a table that
// exists is never altered except by the three column migrations of "files"
// (verified_at, session_id, album), each run only when its column is missing.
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

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/manifest_error.h"
#include "engine/core/result.h"

struct sqlite3;

namespace qf::ManifestSchema {

// The statement that creates "camera_files".
extern const char* const cameraFilesTable;

// Creates the missing tables and indexes in their fixed order, adds the
// missing columns of "files" and runs the archive backfill, all in one
// transaction (a new file costs one commit). The first statement that fails
// ends it with sql and SQLite's message, and nothing of it stays applied.
// Without `backfill` the archive backfill is left out, so that an open of a
// file whose schema is current writes nothing.
Status<ManifestError> bringUpToDate(sqlite3* db, bool backfill = true);

// Triggers by name, each with the statement that creates it.
using Triggers = std::vector<std::pair<std::string, std::string>>;
// The trigger `name`, which runs `body` (statements, each ending in ";")
// after `event` ("INSERT ON files", "UPDATE OF day ON library_day_counts").
Triggers::value_type afterTrigger(const std::string& name, const std::string& event,
                                  const std::string& body);
// Whether every one of `triggers` is in the file.
bool triggersPresent(sqlite3* db, const Triggers& triggers);
// Drops and creates again every one of `triggers`, then runs `recount` (the
// statements that empty and count again what they keep), in the caller's
// transaction.
Status<ManifestError> remakeCounted(sqlite3* db, const Triggers& triggers,
                                    const std::vector<std::string>& recount);
// Counts kept by triggers are right only while every trigger has been there
// since they were counted: when any is missing (an older engine's file, or
// one written by other tools), remakeCounted; otherwise nothing.
Status<ManifestError> keepCounted(sqlite3* db, const Triggers& triggers,
                                  const std::vector<std::string>& recount);

// The library's order index, its day counts ("library_day_counts": listed
// photos per day and per set of views) and the triggers that keep them; when
// any trigger is missing, the triggers are made again and the counts built
// from the rows, in the caller's transaction. Part of bringUpToDate.
Status<ManifestError> ensureLibraryOrder(sqlite3* db);

// The protection census's groups (see manifest_census.h) and the triggers that
// keep them; built from the rows when any trigger is missing, in the caller's
// transaction. Part of bringUpToDate.
Status<ManifestError> ensureCensus(sqlite3* db);
// Whether the census groups and all their triggers are there.
bool censusKept(sqlite3* db);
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
