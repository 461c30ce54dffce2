#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/core/config.h"
#include "engine/core/state_open.h"
#include "engine/importing/thumbnails.h"

namespace qf::cli {

// thumbs --backfill: makes the missing previews of the library and prints the
// three counts.
int commandThumbs(const Args& args) {
  if (!hasFlag(args, "--backfill")) usage("needs --backfill");
  const std::string dir = stateDir(args);
  auto manifest = StateOpen::commandManifest(dir, StateOpen::Use::toWrite);
  Config config = Config::load(dir);
  const World world = World::take(config, manifest.get());
  const Thumbnails::BackfillResult r = Thumbnails::backfill(*manifest, world, dir);
  std::cout << "thumbnails: " << r.written << " written, " << r.unreadable
            << " without a preview, " << r.unreachable << " on no connected drive\n";
  return 0;
}

}  // namespace qf::cli
