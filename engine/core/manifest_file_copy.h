// ManifestFileCopy: the manifest's database file copied byte for byte, the
// first step of a records snapshot (records_snapshot.h).
//
// Thread safety: follows the manifest's rule (one thread at a time per
// Manifest).
#pragma once

#include <string>

#include "engine/core/manifest.h"
#include "engine/core/result.h"

namespace qf::ManifestFileCopy {

// Copies the database file of `manifest` into `destination` (created with
// mode 0600 when missing, its earlier content and any journal of it
// removed), read through the manifest connection's own file handle under a
// read transaction: the copy is the file as its last commit left it, and no
// other handle on the file is opened or closed (closing one would drop this
// process's locks on it). Reads the file once and does not flush the copy.
// A database in write-ahead-log mode (whose latest commits may lie in the
// log) and a connection inside a transaction of its own are copied with
// Manifest::snapshot instead. Fails with cannotOpen(destination + ": " +
// the system's reason) when the destination cannot be created or written
// (a full drive), and with sql and SQLite's
// reason when the database cannot be read ("database is locked" while
// another process writes it); the caller removes a partial destination.
Status<ManifestError> copy(const Manifest& manifest, const std::string& destination);

}  // namespace qf::ManifestFileCopy
