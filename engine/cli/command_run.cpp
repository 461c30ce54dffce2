#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/direct_form.h"
#include "engine/cli/frame.h"
#include "engine/cli/report_lines.h"
#include "engine/core/state_open.h"
#include "engine/importing/importer.h"

namespace qf::cli {

// run SOURCE --archive DIR --db FILE [--mirror ID:PATH ...]: one import pass
// into a given archive and database, without the state directory (and so
// with the built-in media types). The database's own lock keeps a second
// import or sync of it out.
int commandRunDirect(const Args& args) {
  const auto operands = positionals(args);
  if (operands.empty()) usage();
  const std::string source = absolutePath(operands.front());
  const DirectTarget target = directTarget(args);
  auto manifest = StateOpen::lockedCommandManifestAt(target.db);
  Importer::Options options;
  options.mirrors = target.drives;
  ImportResult r = Importer::importSource(*manifest, source, target.archive, MediaRules::builtIn(), options);
  printImportSummary(r);
  return r.errors > 0 ? 1 : 0;
}

}  // namespace qf::cli
