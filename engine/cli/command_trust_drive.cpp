#include <unistd.h>

#include <algorithm>
#include <climits>
#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/core/drive_identity.h"
#include "engine/core/file_io.h"
#include "engine/core/state_files.h"
#include "engine/core/state_open.h"
#include "engine/core/world.h"
#include "engine/importing/mirrors.h"
#include "engine/platform/notifier.h"

namespace qf::cli {

namespace {

// A path as given, made absolute without reading its ".." by text: the
// kernel's reading of it is what DriveIdentity::settledRoot settles.
std::string fromHere(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char buf[PATH_MAX];
  return fileio::join(::getcwd(buf, sizeof buf) ? buf : ".", path);
}

// trust-drive --check DIR: whether the folder DIR could be taken as a new
// backup drive, with nothing written anywhere (the application asks before
// it adds a drive to the settings). Exits 0 with one line on standard output
// when it could; 1, with the reason on standard error, when it is missing,
// is, lies inside or holds a card, the archive, the state folder, a watched
// folder or another configured drive's folder, lies on a memory file system,
// or holds another configured drive.
int checkDrive(const std::string& dir, const Config& config, const std::string& path) {
  MirrorSpec drive;
  drive.root = DriveIdentity::settledRoot(fromHere(path));
  // A folder that is a configured drive's already is judged as that drive.
  for (const MirrorSpec& known : config.mirrors) {
    if (DriveIdentity::settledRoot(known.root) == drive.root) drive.id = known.id;
  }
  const auto refused = DriveIdentity::refusal(drive, config.mirrors, dir, liveDiskFacts(),
                                              World::driveEvidence(config, nullptr));
  if (refused) {
    std::cerr << "cannot take " << path << " as a backup drive: " << refused->detail << "\n";
    return 1;
  }
  std::cout << path << " can be taken as a backup drive\n";
  return 0;
}

}  // namespace

// trust-drive --id ID: the user's word that the folder now at the path of
// backup drive ID is that drive. It is given its identity (or keeps the one
// it carries) and remembered; then the copies recorded on it are checked, so
// that the next run or sync copies only those missing there. The drive's
// path is resolved once (DriveIdentity::settledRoot) and everything is
// written through that folder. Exits 2 for a missing or unknown id; 1, with
// nothing written, when the folder is missing, cannot be written, holds
// another configured drive, is, lies inside or holds a card, the archive,
// the state folder, a watched folder or another drive's folder, lies on a
// memory file system, or lies on the computer's own disk
// (or the archive's) while the drive is remembered on a disk of its own (the
// drive is not plugged in).
int commandTrustDrive(const Args& args) {
  const bool check = hasFlag(args, "--check");
  const auto id = flagValue(args, "--id");
  if (!check && (!id || id->empty())) {
    std::cerr << "trust-drive needs --id ID: the id of a backup drive in the settings\n";
    return 2;
  }
  const std::string dir = stateDir(args);
  const std::optional<Config> settings = StateOpen::settings(dir);
  if (!settings) return 1;
  const Config& config = *settings;
  if (check) return checkDrive(dir, config, positionals(args).at(0));
  const auto drive = std::find_if(config.mirrors.begin(), config.mirrors.end(),
                                  [&id](const MirrorSpec& m) { return m.id == *id; });
  if (drive == config.mirrors.end()) {
    std::cerr << "no backup drive '" << *id << "' in the settings\n";
    return 2;
  }
  StateFiles state(dir, std::make_shared<DesktopNotifier>());
  if (!StateOpen::holdRunLock(state, StateOpen::Holder::command)) return 1;
  MirrorSpec known = *drive;
  known.root = DriveIdentity::settledRoot(drive->root);
  auto taken = DriveIdentity::trust(known, config.mirrors, dir, liveDiskFacts(),
                                    World::driveEvidence(config, nullptr));
  if (!taken) {
    std::cerr << "cannot take " << drive->root << " as backup drive '" << *id
              << "': " << taken.error().detail << "\n";
    return 1;
  }
  known.identity = taken.value();
  auto manifest = StateOpen::commandManifest(state, StateOpen::Use::toWrite);
  const int64_t lost = Mirrors::dropLostCount(*manifest, known);
  std::cout << "backup drive '" << *id << "' is known at " << known.root;
  if (lost >= 1)
    std::cout << "; " << lost << " recorded cop" << (lost == 1 ? "y is" : "ies are")
              << " missing there and will be copied again by the next run or sync";
  std::cout << "\n";
  return 0;
}

}  // namespace qf::cli
