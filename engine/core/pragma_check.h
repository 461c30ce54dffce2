// PragmaCheck: one of SQLite's own checks of a whole database file, read
// into the complaints it makes. Internal to the manifest's files: the quick
// check (Manifest::quickCheck) and the whole one (ManifestHealth) read their
// answers the same way.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/core/manifest_error.h"
#include "engine/core/result.h"

namespace qf::PragmaCheck {

// Runs `pragma` ("PRAGMA quick_check" or "PRAGMA integrity_check") on `db`,
// waiting up to `wait` for its lock, then gives the connection its usual
// `lockWait` back. Gives the complaints, none for a sound file; a page so
// damaged that the check itself stops is one more. Fails with sql when the
// check could not run (a lock not had in time, an I/O error).
Result<std::vector<std::string>, ManifestError> run(sqlite3* db, const char* pragma,
                                                    std::chrono::milliseconds wait,
                                                    std::chrono::milliseconds lockWait);

}  // namespace qf::PragmaCheck
