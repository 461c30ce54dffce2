/*
 * Opens the records named by --db, or the state folder's own without it, and prints their file and
 * byte totals on one line.
 */
#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/core/file_io.h"
#include "engine/core/state_open.h"

namespace qf::cli {

// stats [--db FILE]: "N files, B bytes".
int commandStats(const Args& args) {
  const std::string db = recordsToRead(args);
  auto manifest = StateOpen::commandManifestAt(db, StateOpen::Use::toWrite);
  auto stats = manifest->stats();
  std::cout << stats.files << " files, " << stats.bytes << " bytes\n";
  return 0;
}

}  // namespace qf::cli
