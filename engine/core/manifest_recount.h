// ManifestRecount: every count the manifest keeps (census classes, row
// counts, the library's day, year and tag counts and its marked order)
// counted again from the records, and whether it had drifted from them.
//
// The triggers keep the counts right through every INSERT, UPDATE, DELETE,
// REPLACE and upsert of any connection; an UPDATE OR REPLACE that takes out
// the row in its way does so without any trigger, on any connection, and
// leaves them wrong. The archive audit counts them again, so such drift ends
// with it and is told.
//
// Thread safety: that of the Manifest (one thread at a time).
#pragma once

#include <string>
#include <vector>

#include "engine/core/manifest.h"

namespace qf::ManifestRecount {

// Counts every kept count again, in one write transaction (BEGIN IMMEDIATE,
// waiting as any writer), and gives the names of the tables whose rows had
// differed ("census_classes", "manifest_counts", ...), in a fixed order;
// empty when none had. Fails with sql (the lock not had, a statement
// failed), changing nothing.
Result<std::vector<std::string>, ManifestError> recountKept(Manifest& manifest);

}  // namespace qf::ManifestRecount
