// ManifestSnapshots: the statements that read and complete a manifest
// snapshot file (a whole copy of the manifest taken with Manifest::snapshot,
// kept on a drive or a remote as the records' backup) without opening it as
// a Manifest: no schema step runs and nothing is migrated.
//
// A snapshot is outside input: every open is hardened (manifest_connection.h)
// and read-only wherever it only reads. Nothing here keeps a connection open
// past the call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/core/result.h"

namespace qf::ManifestSnapshots {

// The table of settings files a snapshot carries (name TEXT PRIMARY KEY,
// content TEXT NOT NULL).
inline constexpr const char* settingsTable = "quietframe_settings";

// What a snapshot lists: its "files" rows and their newest import time.
struct Summary {
  int64_t files = 0;
  std::optional<std::string> lastImport;
};

// The summary of the snapshot at `file`, opened read-only through an
// immutable URI, after "PRAGMA quick_check" answered "ok". Nothing when the
// file is missing, not a database, damaged or has no "files" table.
std::optional<Summary> readableSummary(const std::string& file);

// The summary of the snapshot at `file`, opened read-only (not immutable),
// after SQLite's quick check. Fails with why the snapshot cannot be used:
// "can't be opened", "the check didn't run", the check's first complaint,
// or "no list of photos".
Result<Summary, std::string> check(const std::string& file);

// Creates the settings table in the snapshot at `file` (opened read-write)
// and writes each (name, content) row, replacing a row of the same name; a
// row that cannot be written is left out. False when the file cannot be
// opened or the table cannot be made.
bool writeSettings(const std::string& file,
                   const std::vector<std::pair<std::string, std::string>>& rows);

// The settings rows of a readable snapshot (see readableSummary); none when
// it is not readable or has no such table.
std::map<std::string, std::string> readSettings(const std::string& file);

// The number of "files" rows of the database at `file`, opened read-only;
// nothing when it cannot be opened or read, 0 for a count that is not a
// number.
std::optional<int64_t> fileCount(const std::string& file);

// Drops the settings table from a manifest restored from a snapshot.
Status<ManifestError> dropSettings(Manifest& manifest);

}  // namespace qf::ManifestSnapshots
