// The camera, photo-library and clear commands: each builds its sources and
// options and hands over to its run, whose result is the exit status.
#include <iostream>
#include <optional>
#include <string>

#include "engine/cli/camera_args.h"
#include "engine/cli/commands.h"
#include "engine/cli/direct_form.h"
#include "engine/cli/frame.h"
#include "engine/cli/run_peers.h"
#include "engine/core/file_io.h"
#include "engine/core/state_open.h"
#include "engine/devices/photos_library_source.h"
#include "engine/platform/notifier.h"
#include "engine/runs/camera_run.h"
#include "engine/runs/photos_run.h"
#include "engine/runs/verify_clear.h"

namespace qf::cli {
namespace {

// The cutoff of "--before YYYY-MM-DD" (local midnight); a value that names
// no day is refused (status 2).
std::optional<Date> cutoff(const Args& args) {
  auto text = flagValue(args, "--before");
  if (!text) return std::nullopt;
  auto day = localtime::parseDay(*text);
  if (!day) usage("--before takes a day as YYYY-MM-DD");
  return day;
}

}  // namespace

// camera [--auto] [--all] [--dry-run] [--fake-source DIR [--model M]]
//        [--api URL] [--token-url URL]
int commandCamera(const Args& args) {
  const std::string state = stateDir(args);
  const auto settings = StateOpen::settings(state);
  if (!settings) return 1;
  std::optional<Runner::Sources> sources = fakeSources(args, settings->media());
  Runner::CameraRunOptions options;
  options.autoMode = hasFlag(args, "--auto");
  options.all = hasFlag(args, "--all");
  options.dryRun = hasFlag(args, "--dry-run");
  options.peers = runPeers(args);
  runToEnd([state, sources, options]() -> int {
    StateFiles files(state, std::make_shared<DesktopNotifier>());
    return Runner::runCamera(files, sources, options);
  });
}

// photos [--dry-run] [--fake-source DIR] [--api URL] [--token-url URL]
int commandPhotos(const Args& args) {
  const std::string state = stateDir(args);
  const auto settings = StateOpen::settings(state);
  if (!settings) return 1;
  std::optional<Runner::Sources> sources;
  if (auto dir = flagValue(args, "--fake-source")) {
    sources = Runner::Sources{
        std::make_shared<DirectoryCameraSource>(*dir, PhotosLibrarySource::kModel, settings->media())};
  }
  const bool dryRun = hasFlag(args, "--dry-run");
  runToEnd([state, sources, dryRun, peers = runPeers(args)]() -> int {
    StateFiles files(state, std::make_shared<DesktopNotifier>());
    return Runner::runPhotos(files, sources, dryRun, peers);
  });
}

// camera --verify-clear [--plan] [--before YYYY-MM-DD] [--fake-source DIR [--model M]]
int commandVerifyClear(const Args& args) {
  const std::string state = stateDir(args);
  const auto settings = StateOpen::settings(state);
  if (!settings) return 1;
  std::optional<Runner::Sources> sources = fakeSources(args, settings->media());
  Runner::ClearOptions options;
  options.before = cutoff(args);
  options.plan = hasFlag(args, "--plan");
  options.peers = runPeers(args);
  runToEnd([state, sources, options]() -> int {
    StateFiles files(state, std::make_shared<DesktopNotifier>());
    return Runner::verifyAndClearCamera(files, sources, options);
  });
}

// clear-card <card-path> [--before YYYY-MM-DD] [--plan]: a card handled as a
// camera whose model is the card folder's name.
int commandClearCard(const Args& args) {
  const std::string state = stateDir(args);
  auto pos = positionals(args);
  if (pos.empty()) usage("needs <card>");
  // Before the settings or a plan: a path that is no folder is no card, and
  // a plan of it would promise a clear of nothing.
  if (!fileio::isDirectory(pos[0])) return failure("no card at " + pos[0]);
  Runner::ClearOptions options;
  options.before = cutoff(args);
  const auto settings = StateOpen::settings(state);
  if (!settings) return 1;
  const std::string card = pos[0];
  // The plan keeps the path absolute, so that carrying it out from another
  // working folder finds the same card.
  const std::string absolute = fileio::standardize(absolutePath(card));
  Runner::Sources sources{std::make_shared<DirectoryCameraSource>(
      absolute, fileio::lastComponent(absolute), settings->media())};
  options.plan = hasFlag(args, "--plan");
  options.sourcePath = absolute;
  options.peers = runPeers(args);
  runToEnd([state, sources, options]() -> int {
    StateFiles files(state, std::make_shared<DesktopNotifier>());
    return Runner::verifyAndClearCamera(files, sources, options);
  });
}

// execute-clear [--fake-source DIR [--model M]]: carries out the prepared clear.
int commandExecuteClear(const Args& args) {
  const std::string state = stateDir(args);
  const auto settings = StateOpen::settings(state);
  if (!settings) return 1;
  std::optional<Runner::Sources> sources = fakeSources(args, settings->media());
  runToEnd([state, sources]() -> int {
    StateFiles files(state, std::make_shared<DesktopNotifier>());
    return Runner::executeCameraClear(files, sources);
  });
}

}  // namespace qf::cli
