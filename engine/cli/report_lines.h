// Lines that several commands print the same way.
#pragma once

#include <iostream>

#include "engine/core/result.h"
#include "engine/importing/import_result.h"

namespace qf::cli {

// A settings or trust file that could not be written: "cannot save " and the
// error (naming the file) on standard error; gives the exit status, 1.
inline int cannotSave(const IoError& error) {
  std::cout << std::flush;
  std::cerr << "cannot save " << error.describe() << '\n' << std::flush;
  return 1;
}

// "N new (B bytes), S already imported, E errors": one import pass's summary.
inline void printImportSummary(const ImportResult& r) {
  std::cout << r.imported << " new (" << r.bytes << " bytes), " << r.skipped
            << " already imported, " << r.errors << " errors\n";
}

}  // namespace qf::cli
