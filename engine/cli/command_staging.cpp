#include <iostream>
#include <optional>
#include <string>

#include "engine/cli/archive_progress.h"
#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/report_lines.h"
#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/state_files.h"
#include "engine/core/state_open.h"
#include "engine/importing/mirrors.h"
#include "engine/platform/notifier.h"
#include "engine/protection/records_drive_copies.h"
#include "engine/protection/staging.h"

namespace qf::cli {
namespace {

// A state folder without records (a new one) has nothing to release or copy
// back: said with what to do, before anything is opened or written.
std::optional<int> noRecordsYet(const std::string& dir, const std::string& remedy) {
  if (fileio::exists(StateOpen::manifestPath(dir))) return std::nullopt;
  return failure("no records yet in " + dir + " — " + remedy);
}

}  // namespace

// staging-release [--preview]: lets the photos that stayed in the archive
// leave this machine once they are protected elsewhere; the preview only
// counts them.
int commandStagingRelease(const Args& args) {
  const std::string dir = stateDir(args);
  if (auto status = noRecordsYet(dir, "nothing has been imported, so nothing can leave this computer"))
    return *status;
  const auto settings = StateOpen::settings(dir);
  if (!settings) return 1;
  Config config = *settings;
  auto manifest = StateOpen::commandManifest(dir, StateOpen::Use::checked);
  const World world = World::take(config, manifest.get());
  if (!config.stagingActive()) {
    std::cout << "the library is on — nothing leaves this computer\n";
    return 1;
  }
  if (hasFlag(args, "--preview")) {
    const Staging::EvictResult r = Staging::evict(*manifest, config, world, /*leftBehind=*/true,
                                                  /*dryRun=*/true);
    std::cout << json::compact({{"count", r.evicted}, {"bytes", r.bytes}}) << "\n";
    return 0;
  }
  StateFiles files(dir, std::make_shared<DesktopNotifier>());
  if (!StateOpen::holdRunLock(files, StateOpen::Holder::command)) return 1;
  const Staging::EvictResult r = Staging::releaseLeftBehind(*manifest, config, world);
  if (r.evicted >= 1)
    Mirrors::replicateState(*manifest, config.archive, world.connectedMirrors(),
                            RecordsBackup::toDrives);
  std::cout << "removed " << r.evicted << " photo(s) from this computer, each kept on your backups";
  if (r.failed >= 1) std::cout << " · " << r.failed << " couldn't be removed";
  std::cout << "\n";
  return 0;
}

// restore-archive: copies the photos that left this machine back from the
// backup drives, each proven, once the library is kept here again.
int commandRestoreArchive(const Args& args) {
  const std::string dir = stateDir(args);
  if (auto status = noRecordsYet(dir, "bring them back from a backup drive first: quietframe-native records "
                                      "restore --from DRIVE"))
    return *status;
  const auto settings = StateOpen::settings(dir);
  if (!settings) return 1;
  Config config = *settings;
  if (config.stagingActive()) {
    std::cout << "the local library is off — turn it on first, or the photos would only leave "
                 "again\n";
    return 1;
  }
  auto manifest = StateOpen::commandManifest(dir, StateOpen::Use::toWrite);
  const World world = World::take(config, manifest.get());
  StateFiles files(dir, std::make_shared<DesktopNotifier>());
  // Writing into the archive must not overlap an import moving files there.
  if (!StateOpen::holdRunLock(files, StateOpen::Holder::command)) return 1;
  const Staging::RestoreResult r =
      Staging::restoreToArchive(*manifest, config, world, archiveProgress(files));
  files.clearProgress();
  Mirrors::replicateState(*manifest, config.archive, world.connectedMirrors(),
                          RecordsBackup::toDrives);
  std::cout << "copied " << r.restored << " photo(s) back to this computer, verified";
  if (r.unreachable >= 1)
    std::cout << " · " << r.unreachable << " are on a backup that isn't connected";
  if (r.failed >= 1) std::cout << " · " << r.failed << " failed";
  std::cout << "\n";
  return r.failed >= 1 ? 1 : 0;
}

}  // namespace qf::cli
