#include <algorithm>
#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/core/drive_identity.h"
#include "engine/core/state_files.h"
#include "engine/core/state_open.h"
#include "engine/core/world.h"
#include "engine/importing/mirrors.h"
#include "engine/platform/notifier.h"

namespace qf::cli {

// trust-drive --id ID: the user's word that the folder now at the path of
// backup drive ID is that drive. It is given its identity (or keeps the one
// it carries) and remembered; then the copies recorded on it are checked, so
// that the next run or sync copies only those missing there. Exits 2 for a
// missing or unknown id; 1, with nothing written, when the folder is
// missing, cannot be written, holds another configured drive, is, lies
// inside or holds a card, the archive, the state folder or a watched folder,
// or lies on the computer's own disk (or the archive's) while the drive is
// remembered on a disk of its own (the drive is not plugged in).
int commandTrustDrive(const Args& args) {
  const auto id = flagValue(args, "--id");
  if (!id || id->empty()) {
    std::cerr << "trust-drive needs --id ID: the id of a backup drive in the settings\n";
    return 2;
  }
  const std::string dir = stateDir(args);
  const std::optional<Config> settings = StateOpen::settings(dir);
  if (!settings) return 1;
  const Config& config = *settings;
  const auto drive = std::find_if(config.mirrors.begin(), config.mirrors.end(),
                                  [&id](const MirrorSpec& m) { return m.id == *id; });
  if (drive == config.mirrors.end()) {
    std::cerr << "no backup drive '" << *id << "' in the settings\n";
    return 2;
  }
  StateFiles state(dir, std::make_shared<DesktopNotifier>());
  if (!StateOpen::holdRunLock(state, StateOpen::Holder::command)) return 1;
  auto taken = DriveIdentity::trust(*drive, config.mirrors, dir, liveDiskFacts(),
                                    World::driveEvidence(config, nullptr));
  if (!taken) {
    std::cerr << "cannot take " << drive->root << " as backup drive '" << *id
              << "': " << taken.error().detail << "\n";
    return 1;
  }
  MirrorSpec known = *drive;
  known.identity = taken.value();
  auto manifest = StateOpen::commandManifest(dir, StateOpen::Use::toWrite);
  const int64_t lost = Mirrors::dropLostCount(*manifest, known);
  std::cout << "backup drive '" << *id << "' is known at " << known.root;
  if (lost >= 1)
    std::cout << "; " << lost << " recorded cop" << (lost == 1 ? "y is" : "ies are")
              << " missing there and will be copied again by the next run or sync";
  std::cout << "\n";
  return 0;
}

}  // namespace qf::cli
