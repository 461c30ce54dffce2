#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "engine/cli/commands.h"
#include "engine/cli/direct_form.h"
#include "engine/cli/frame.h"
#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/state_open.h"
#include "engine/protection/records_listing.h"
#include "engine/runs/maintenance.h"

namespace qf::cli {
namespace {

// Writes `line` to standard error and gives the exit status 1.
int refused(const std::string& line) {
  std::cout << std::flush;
  std::cerr << line << "\n" << std::flush;
  return 1;
}

// The snapshot file each "--from" place designates, made absolute: none for a
// folder that holds no copy (a drive that has none yet). A place that is
// nothing, a snapshot that is no plain file (a FIFO would be waited on for
// ever, a device read without end) or a link to none is refused: the line
// that says why.
struct Places {
  std::vector<std::string> files;
  std::optional<std::string> refusal;
};
Places placesFrom(const std::vector<std::string>& given) {
  Places places;
  for (const std::string& from : given) {
    const std::string place = fileio::standardize(absolutePath(Config::expand(from)));
    const auto file = Records::snapshot(place);
    if (!file) {
      if (fileio::isDirectory(place)) continue;
      places.refusal = "no records at " + from;
      return places;
    }
    if (auto plain = Maintenance::plainFile(*file, false); !plain) {
      places.refusal = Maintenance::describe(plain.error());
      return places;
    }
    places.files.push_back(*file);
  }
  return places;
}

}  // namespace

// records list [--from DRIVE|FILE ...]: the live records and every readable
// copy of them (the connected drives', then each place named), as one
// compact JSON document with sorted keys. A place named that holds no
// readable copy is refused, as the other commands that take records refuse
// it: nothing, no plain file, or a file that is not a readable Quietframe
// manifest (Maintenance's lines) ends the command with 1 and no document.
// A folder without a copy adds none.
int commandRecordsList(const Args& args) {
  const std::string dir = stateDir(args);
  Config config = Config::load(dir);
  std::vector<std::string> extra;
  for (const std::string& from : flagValues(args, "--from")) extra.push_back(Config::expand(from));
  const Places places = placesFrom(flagValues(args, "--from"));
  if (places.refusal) return refused(*places.refusal);
  auto manifest = StateOpen::commandManifest(dir, StateOpen::Use::toWrite);
  const World world = World::take(config, manifest.get());
  const auto copies = Records::copies(world, extra);
  for (const std::string& file : places.files) {
    const bool listed =
        std::any_of(copies.begin(), copies.end(), [&](const Records::Copy& copy) { return copy.file == file; });
    if (!listed) return refused(Maintenance::RebuildError::unreadableSnapshot(file).describe());
  }
  std::cout << json::compact(Records::listing(*manifest, copies)) << "\n";
  return 0;
}

}  // namespace qf::cli
