// ManifestCounts: counts of the manifest's rows kept in "manifest_counts" by
// triggers, in the same transaction as the rows they count, so that the
// status document's totals are read without going through every file:
//   files            every "files" row, and the sum of their sizes;
//   verified_files   "files" rows with a verified_at;
//   verified_copies  "copies" rows with a verified_at, per dest_id (ident);
//   evicted          archive copies whose path begins "evicted:";
//   staged           archive copies neither evicted nor "deleted:", and the
//                    sum of their sizes (NULL sizes count as 0);
//   hidden, deleted, removed
//                    "library_marks" rows hidden and not deleted, deleted
//                    and not purged, purged;
//   seen             "camera_files" rows per camera (ident).
// The counts of "camera_files" come with that table, which is created on
// first use (Manifest::ensureCameraTable).
//
// A REPLACE is counted right by any connection: this engine's run with
// recursive_triggers on (ManifestConnection::open), so a REPLACE fires the
// delete triggers of the row it takes out; for one without (the stock
// sqlite3 shell), each group counts out the row its insert replaced
// (ManifestSchema::stashedRow).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/manifest_error.h"
#include "engine/core/result.h"

struct sqlite3;

namespace qf {
class Manifest;
}

namespace qf::ManifestCounts {

// The table and its triggers. When any trigger of a group is missing (an
// older engine's file, or one whose triggers another tool dropped), the
// group's triggers are made again and its counts built from the rows, in the
// caller's transaction. The "camera_files" group only when that table exists.
Status<ManifestError> ensure(sqlite3* db);

// One kept count and its bytes (0 where a group keeps none).
struct Kept {
  int64_t n = 0;
  int64_t bytes = 0;
};

// The kept count of `kind` and `ident` (0 when no row was ever counted);
// nothing when the counts cannot be trusted (the table or one of its group's
// triggers missing), so that the caller counts the rows instead.
std::optional<Kept> read(const Manifest& manifest, const std::string& kind,
                         const std::string& ident = "");

}  // namespace qf::ManifestCounts
