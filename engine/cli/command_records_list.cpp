#include <iostream>
#include <string>
#include <vector>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/core/config.h"
#include "engine/core/json_text.h"
#include "engine/core/state_open.h"
#include "engine/protection/records_listing.h"

namespace qf::cli {

// records list [--from DRIVE|FILE ...]: the live records and every readable
// copy of them (the connected drives', then each place named), as one
// compact JSON document with sorted keys.
int commandRecordsList(const Args& args) {
  const std::string dir = stateDir(args);
  Config config = Config::load(dir);
  auto manifest = StateOpen::commandManifest(dir, StateOpen::Use::toWrite);
  const World world = World::take(config, manifest.get());
  std::vector<std::string> extra;
  for (const std::string& from : flagValues(args, "--from")) extra.push_back(Config::expand(from));
  const auto copies = Records::copies(world, extra);
  std::cout << json::compact(Records::listing(*manifest, copies)) << "\n";
  return 0;
}

}  // namespace qf::cli
