#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/state_open.h"
#include "engine/protection/card_list.h"

namespace qf::cli {

// card-list VOLUME [--thumbs]: the card's media files with their protection
// status, as one compact JSON document with sorted keys. Each status is a
// judgement, so settings at fault stop it.
int commandCardList(const Args& args) {
  const std::string dir = stateDir(args);
  const auto volumes = positionals(args);
  if (volumes.empty()) usage("needs <volume>");
  // Asked before the state folder is touched: a path that is no folder is
  // no card, and an empty listing of it would read as a card with nothing on it.
  if (!fileio::isDirectory(volumes.front())) return failure("no card at " + volumes.front());
  auto config = StateOpen::settings(dir);
  if (!config) return 1;
  auto manifest = StateOpen::commandManifest(dir, StateOpen::Use::toWrite);
  const World world = World::take(*config, manifest.get());
  const json::Value doc =
      CardPicker::list(*manifest, *config, world, volumes.front(), dir, hasFlag(args, "--thumbs"));
  std::cout << json::compact(doc) << "\n";
  return 0;
}

}  // namespace qf::cli
