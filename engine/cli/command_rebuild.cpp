#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/report_lines.h"
#include "engine/core/file_io.h"
#include "engine/core/state_files.h"
#include "engine/core/state_open.h"
#include "engine/platform/notifier.h"
#include "engine/runs/maintenance.h"
#include "engine/runs/manifest_rebuild.h"
#include "engine/runs/records_restore.h"

namespace qf::cli {

// rebuild --from-snapshot FILE --db FILE [--replace]: installs a records
// snapshot as the manifest ("restored: N files"), as records restore does:
// records in place that are sound are replaced only with --replace, damage
// marks they hold carry over (Records::guard), as does the damage the
// journal of the settings' archive notes (Records::carryNotedDamage), and
// the previous file is kept aside (FILE.bak, then FILE.bak.2, ...), the line
// naming where.
// rebuild --archive DIR --db FILE: records the archive folder's files afresh
// ("rebuilt: N files"), the media by the state directory's settings file.
// Settings at fault stop either form (their error line and 1, nothing
// touched).
// Either prints the failure's text with status 1, and either replaces the
// manifest only while holding the state directory's lock, so that no import
// writes into it meanwhile. Without the values: usage.
int commandRebuild(const Args& args) {
  auto snapshot = flagValue(args, "--from-snapshot");
  auto archive = flagValue(args, "--archive");
  auto db = flagValue(args, "--db");
  if (!db || (!snapshot && !archive)) usage();

  const std::string dir = stateDir(args);
  // The archive holds what the settings call media; a rebuild that walked
  // it by other rules would drop the rows of the files it passed over.
  // Without a settings file the built-in rules are the settings' own, and
  // nothing is written into the state directory for them (nor is a
  // journal's damage carried: no archive is named).
  MediaRules media = MediaRules::builtIn();
  std::optional<std::string> settingsArchive;
  if (fileio::exists(fileio::join(dir, Config::fileName))) {
    const auto settings = StateOpen::settings(dir);
    if (!settings) return 1;
    media = settings->media();
    settingsArchive = settings->archive;
  }
  if (!fileio::exists(dir)) StateFiles::makePrivate(dir);
  StateFiles files(dir, std::make_shared<DesktopNotifier>());
  if (!StateOpen::holdRunLock(files, StateOpen::Holder::command)) return 1;
  if (snapshot) {
    auto done = Maintenance::restoreSnapshot(*db, *snapshot,
                                             Records::guard(*db, hasFlag(args, "--replace"), "rebuild"));
    if (!done) {
      std::cout << Maintenance::describe(done.error()) << "\n";
      return 1;
    }
    if (settingsArchive) {
      if (auto carried = Records::carryNotedDamage(*db, *settingsArchive); !carried) {
        std::cout << Maintenance::describe(carried.error()) << "\n";
        return 1;
      }
    }
    std::cout << "restored: " << done.value().files << " files";
    if (done.value().keptAs) std::cout << "; the records that were in place are kept as " << *done.value().keptAs;
    std::cout << "\n";
    return 0;
  }
  auto done = Maintenance::rebuild(*db, *archive, media);
  if (!done) {
    std::cout << Maintenance::describe(done.error()) << "\n";
    return 1;
  }
  std::cout << "rebuilt: " << done.value() << " files\n";
  return 0;
}

}  // namespace qf::cli
