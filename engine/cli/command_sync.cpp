#include <algorithm>
#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/direct_form.h"
#include "engine/cli/frame.h"
#include "engine/core/state_open.h"
#include "engine/importing/mirrors.h"

namespace qf::cli {

// sync --archive DIR --db FILE --mirror ID:PATH [...]: catches the named
// backup drives up from the archive, one line per drive in order of id, after
// an "ERROR " line on standard error for each file (or drive) that failed.
int commandSyncDirect(const Args& args) {
  const DirectTarget target = directTarget(args);
  if (target.drives.empty()) usage();
  auto manifest = StateOpen::lockedCommandManifestAt(target.db);
  auto failed = [&](const std::string& id, const std::string& what, const std::string& why) {
    const bool wholeDrive = std::any_of(target.drives.begin(), target.drives.end(),
                                        [&](const MirrorSpec& d) { return d.id == id && d.root == what; });
    std::cout << std::flush;
    if (wholeDrive)
      std::cerr << "ERROR backup drive " << id << ": " << what << ": " << why << '\n';
    else
      std::cerr << "ERROR copying " << what << " to backup drive " << id << ": " << why << '\n';
    std::cerr << std::flush;
  };
  auto results = Mirrors::sync(*manifest, target.archive, target.drives, std::nullopt, {}, failed);
  bool anyFailed = false;
  for (const auto& [id, r] : results) {  // std::map: ascending ids
    std::cout << id << ": " << r.copied << " copied, " << r.errors << " errors, " << r.noSource
              << " missing from archive" << Mirrors::lostClause(r) << "\n";
    anyFailed = anyFailed || r.errors > 0;
  }
  return anyFailed ? 1 : 0;
}

}  // namespace qf::cli
