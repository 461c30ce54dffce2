#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/open_manifest.h"
#include "engine/cli/report_lines.h"
#include "engine/importing/importer.h"

namespace qf::cli {

// run SOURCE --archive DIR --db FILE [--mirror ID:PATH ...]: one import pass
// into a given archive and database, without the state directory.
int commandRunDirect(const Args& args) {
  if (args.size() < 2) usage();
  const std::string source = args[1];
  auto db = flagValue(args, "--db");
  if (!db) usage();
  auto manifest = openManifestAt(*db);
  Importer::Options options;
  options.mirrors = mirrorSpecs(args, "--mirror");
  ImportResult r = Importer::importSource(*manifest, source, *flagValue(args, "--archive"), options);
  printImportSummary(r);
  return r.errors > 0 ? 1 : 0;
}

}  // namespace qf::cli
