#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/runs/maintenance.h"

namespace qf::cli {

// rebuild --from-snapshot FILE --db FILE: installs a records snapshot as the
// manifest, keeping the previous one as FILE.bak. Prints "restored: N files"
// (status 0), or the failure's text (status 1). Without both values: usage.
int commandRebuild(const Args& args) {
  auto snapshot = flagValue(args, "--from-snapshot");
  auto db = flagValue(args, "--db");
  if (!snapshot || !db) usage();
  auto restored = Maintenance::restoreSnapshot(*db, *snapshot);
  if (!restored) {
    std::cout << Maintenance::describe(restored.error()) << "\n";
    return 1;
  }
  std::cout << "restored: " << restored.value() << " files\n";
  return 0;
}

}  // namespace qf::cli
