/*
 * Moves the library folder to a new place, or with --check only tests whether it could go there.
 * Settings and manifest are opened first, because the manifest holds the mark of an unfinished
 * move, and that mark decides how the target is judged. The target must then pass LibraryMove's
 * tests before the run lock is taken and LibraryMove::move does the work. The move's result
 * becomes one printed line and an exit status.
 */
#include <filesystem>
#include <iostream>
#include <string>

#include "engine/cli/archive_progress.h"
#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/report_lines.h"
#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/human_bytes.h"
#include "engine/core/state_files.h"
#include "engine/core/state_open.h"
#include "engine/platform/notifier.h"
#include "engine/runs/library_mover.h"

namespace qf::cli {

// move-library --to FOLDER [--check]: moves the whole library folder, every
// file verified at its new place; "--check" only asks whether the folder may
// take the library.
int commandMoveLibrary(const Args& args) {
  const std::string dir = stateDir(args);
  const auto settings = StateOpen::settings(dir);
  if (!settings) return 1;
  const Config& config = *settings;
  auto manifest = StateOpen::commandManifest(dir, StateOpen::Use::toWrite);
  const auto mark = LibraryMove::pending(*manifest);
  auto toText = flagValue(args, "--to");
  if (!toText) {
    if (mark) {
      std::cout << "a move to " << mark->to << " didn't finish — run quietframe-native move-library --to \""
                << mark->to << "\" again\n";
      return 1;
    }
    // Relies on usage not returning: toText is empty here and is dereferenced below.
    usage("needs --to <dir>");
  }
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(Config::expand(*toText), ec);
  // When absolute fails, the expanded text is used as it stands. The result is compared as a
  // string with mark->to, so a relative --to has to be made absolute first.
  const std::string target = fileio::standardize(ec ? Config::expand(*toText) : absolute.string());
  // Only the target of the unfinished move skips refusal, so that the same move can be run again;
  // a different target is judged in full even while a mark exists.
  if (!mark || mark->to != target) {
    if (auto reason = LibraryMove::refusal(config, dir, target)) {
      std::cout << "can't move the library there: " << *reason << "\n";
      return 1;
    }
  }
  // The check writes as the move will, so that its "ok" holds for the move.
  if (auto reason = LibraryMove::unwritable(target)) {
    std::cout << "can't move the library there: " << *reason << "\n";
    return 1;
  }
  if (hasFlag(args, "--check")) {
    std::cout << "ok\n";
    return 0;
  }
  StateFiles files(dir, std::make_shared<DesktopNotifier>());
  if (!StateOpen::holdRunLock(files, StateOpen::Holder::command)) return 1;
  const LibraryMove::Result r =
      LibraryMove::move(*manifest, config, dir, target, archiveProgress(files));
  files.clearProgress();
  if (r.noRoom) {
    std::cout << "not enough room there: " << humanBytes(r.noRoom->first) << " needed, "
              << humanBytes(r.noRoom->second) << " free\n";
    return 1;
  }
  if (!r.moved) {
    // Only the first problem is spelled out: three entries in failed print the first and "(and 2
    // more problem(s))".
    std::cout << "the library wasn't moved: " << (r.failed.empty() ? "?" : r.failed.front());
    if (r.failed.size() > 1) std::cout << " (and " << r.failed.size() - 1 << " more problem(s))";
    std::cout << "\n";
    return 1;
  }
  std::cout << "moved the library to " << target << ": " << r.copied + r.already
            << " photo(s), each verified";
  if (r.missing >= 1) std::cout << " · " << r.missing << " were already missing";
  std::cout << "\n";
  return 0;
}

}  // namespace qf::cli
