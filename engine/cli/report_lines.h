// Lines that several commands print the same way.
#pragma once

#include <iostream>

#include "engine/importing/import_result.h"

namespace qf::cli {

// Printed when another run holds the state directory's lock.
inline constexpr const char* runLockHeld = "an import or sync is running — try again when it's done\n";

// "N new (B bytes), S already imported, E errors": one import pass's summary.
inline void printImportSummary(const ImportResult& r) {
  std::cout << r.imported << " new (" << r.bytes << " bytes), " << r.skipped
            << " already imported, " << r.errors << " errors\n";
}

}  // namespace qf::cli
