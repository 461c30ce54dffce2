// Lines that several commands print the same way.
#pragma once

#include <iostream>

#include "engine/core/state_files.h"
#include "engine/importing/import_result.h"

namespace qf::cli {

// Printed when another run holds the state directory's lock.
inline constexpr const char* runLockHeld = "an import or sync is running — try again when it's done\n";

// Takes the state directory's run lock for a command, held until the process
// ends. When it is not granted, prints why and gives false: runLockHeld when
// another run holds it, else "cannot take the run lock: " and the system's
// error (naming the lock file) on standard error.
inline bool holdRunLock(StateFiles& files) {
  auto lock = files.takeLock();
  if (lock) return true;
  if (lock.error().heldElsewhere) {
    std::cout << runLockHeld;
  } else {
    std::cout << std::flush;
    std::cerr << "cannot take the run lock: " << lock.error().error.describe() << '\n' << std::flush;
  }
  return false;
}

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
