#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/open_manifest.h"
#include "engine/importing/mirrors.h"

namespace qf::cli {

// sync --archive DIR --db FILE --mirror ID:PATH [...]: catches the named
// backup drives up from the archive, one line per drive in order of id.
int commandSyncDirect(const Args& args) {
  auto archive = flagValue(args, "--archive");
  auto db = flagValue(args, "--db");
  auto mirrors = mirrorSpecs(args, "--mirror");
  if (!archive || !db || mirrors.empty()) usage();
  auto manifest = openManifestAt(*db);
  auto results = Mirrors::sync(*manifest, *archive, mirrors);
  bool failed = false;
  for (const auto& [id, r] : results) {  // std::map: ascending ids
    std::cout << id << ": " << r.copied << " copied, " << r.errors << " errors, " << r.noSource
              << " missing from archive\n";
    failed = failed || r.errors > 0;
  }
  return failed ? 1 : 0;
}

}  // namespace qf::cli
