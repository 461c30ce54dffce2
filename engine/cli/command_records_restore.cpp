#include <algorithm>
#include <iostream>
#include <string>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/report_lines.h"
#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/state_files.h"
#include "engine/core/state_open.h"
#include "engine/platform/notifier.h"
#include "engine/protection/records_layout.h"
#include "engine/protection/records_listing.h"
#include "engine/runs/maintenance.h"
#include "engine/runs/records_restore.h"

namespace qf::cli {

namespace {

// The snapshot that --from designates: a configured backup drive's current
// copy when the value is the drive's id (as "records list" names it; a value
// with a "/" is always a place), else what the folder or file holds. Nothing
// after printing why.
std::optional<std::string> snapshotFrom(const Config& config, const std::optional<std::string>& from) {
  const bool driveId = from && from->find('/') == std::string::npos &&
                       std::any_of(config.mirrors.begin(), config.mirrors.end(),
                                   [&](const MirrorSpec& m) { return m.id == *from; });
  if (driveId) {
    auto file = Records::driveSnapshot(World::take(config, nullptr), *from);
    if (file) return file.value();
    std::cout << file.error().line << "\n";
    return std::nullopt;
  }
  std::optional<std::string> snapshot;
  if (from) snapshot = Records::snapshot(Config::expand(*from));
  if (!snapshot) std::cout << "no copy of Quietframe's records there\n";
  return snapshot;
}

}  // namespace

// records restore --from ID|DRIVE|FILE [--replace]: replaces this state
// directory's manifest with the copy of the records found there and records
// the archive files the copy does not know. Records in place that are sound
// are replaced only with --replace (Records::guard), and are then kept aside
// under a name of their own, which the line names. Runs under the state
// directory's lock, held until the process ends.
//
// A state directory that has lost its records and its settings gets the
// settings back from the same copy before they are read, so that the catch-up
// walks the archive the records belong to. Settings at fault stop it before
// anything is replaced.
int commandRecordsRestore(const Args& args) {
  const std::string dir = stateDir(args);
  const std::optional<Config> settings = StateOpen::settings(dir);
  if (!settings) return 1;
  const std::optional<std::string> snapshot = snapshotFrom(*settings, flagValue(args, "--from"));
  if (!snapshot) return 1;

  StateFiles state(dir, std::make_shared<DesktopNotifier>());
  if (!StateOpen::holdRunLock(state, StateOpen::Holder::command)) return 1;

  const std::string dbPath = fileio::join(dir, "manifest.db");
  const bool settingsLost = Records::recordsEmpty(dbPath) && Records::settingsUnchosen(dir);
  auto installed =
      Maintenance::restoreSnapshot(dbPath, *snapshot, Records::guard(dbPath, hasFlag(args, "--replace")));
  if (!installed) {
    std::cout << "the records weren't restored: " << Maintenance::describe(installed.error())
              << "\n";
    return 1;
  }
  if (settingsLost) (void)Records::restoreSettings(*snapshot, dir);
  const Config config = Config::load(dir);
  auto restored = Records::catchUp(dbPath, config.archive, config.media(), installed.value().files);
  if (!restored) {
    std::cout << "the records weren't restored: " << Maintenance::describe(restored.error())
              << "\n";
    return 1;
  }
  restored.value().keptAs = installed.value().keptAs;
  std::cout << Records::restoredLine(restored.value(), Records::DigitGrouping::user()) << "\n";
  return 0;
}

}  // namespace qf::cli
