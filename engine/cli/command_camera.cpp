#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cli/camera_args.h"
#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/report_lines.h"
#include "engine/cli/run_peers.h"
#include "engine/core/state_open.h"
#include "engine/devices/camera_discovery.h"
#include "engine/devices/directory_camera_source.h"
#include "engine/devices/trusted_cameras.h"
#include "engine/importing/camera_importer.h"
#include "engine/platform/notifier.h"
#include "engine/runs/camera_run.h"

namespace qf::cli {

std::unique_ptr<DirectoryCameraSource> fakeSource(const Args& args, const MediaRules& media) {
  auto dir = flagValue(args, "--fake-source");
  if (!dir) return nullptr;
  return std::make_unique<DirectoryCameraSource>(*dir, flagValue(args, "--model").value_or("FakeCamera"),
                                                 media);
}

std::optional<Runner::Sources> fakeSources(const Args& args, const MediaRules& media) {
  auto fake = fakeSource(args, media);
  if (!fake) return std::nullopt;
  return Runner::Sources{std::move(fake)};
}

// camera-import --db FILE --archive DIR [--mirror ID:PATH ...]
//               [--fake-source DIR [--model NAME]]
// Imports one camera (or a test folder) into the given archive and database,
// without the state directory, and so with the built-in media types.
int commandCameraImport(const Args& args) {
  auto db = flagValue(args, "--db");
  if (!db) usage();
  auto archive = flagValue(args, "--archive");
  if (!archive) usage();
  std::shared_ptr<Manifest> manifest = StateOpen::commandManifestAt(*db, StateOpen::Use::toWrite);
  auto mirrors = mirrorSpecs(args, "--mirror");
  const MediaRules& media = MediaRules::builtIn();
  std::shared_ptr<DirectoryCameraSource> fake = fakeSource(args, media);
  runToEnd([manifest, mirrors, fake, archive = *archive]() -> int {
    const MediaRules& media = MediaRules::builtIn();
    CameraImporter::Options options;
    options.mirrors = mirrors;
    ImportResult r;
    if (fake) {
      r = CameraImporter::importCamera(*manifest, *fake, archive, media, options);
      std::cout << "downloads: " << fake->downloads() << "\n";
    } else {
      auto cameras = CameraDiscovery::discover(std::chrono::seconds(5));
      if (cameras.empty()) {
        std::cout << "no camera detected\n";
        std::cout.flush();
        return 1;
      }
      r = CameraImporter::importCamera(*manifest, *cameras.front(), archive, media, options);
      cameras.front()->close();
    }
    printImportSummary(r);
    std::cout.flush();
    return r.errors > 0 ? 1 : 0;
  });
}

// trust-camera [--fake-source DIR [--model NAME]] [--no-import]
// Trusts the models of the connected cameras (or the test folder), then
// imports them all through one camera run when a model became trusted and
// "--no-import" is absent. Settings at fault stop the command before it
// trusts anything, unless it only trusts.
int commandTrustCamera(const Args& args) {
  const std::string state = stateDir(args);
  const bool noImport = hasFlag(args, "--no-import");
  MediaRules media = MediaRules::builtIn();  // only trusted by model: never listed
  if (!noImport) {
    const auto settings = StateOpen::settings(state);
    if (!settings) return 1;
    media = settings->media();
  }
  std::optional<Runner::Sources> fake = fakeSources(args, media);
  Runner::CameraRunOptions run;
  run.peers = runPeers(Args{args[0]});  // the default endpoints, whatever was given
  runToEnd([state, fake, noImport, run]() -> int {
    Runner::Sources sources = fake ? *fake : Runner::discoverCameras(std::chrono::seconds(5));
    if (sources.empty()) {
      std::cout << "no camera detected \xE2\x80\x94 connect it by USB and power it on\n";
      std::cout.flush();
      return 1;
    }
    std::vector<std::string> models;
    for (const auto& s : sources) models.push_back(s->model());
    auto trusted = Trust::trustCameras(state, models);
    if (!trusted) {
      for (const auto& s : sources) s->close();
      return cannotSave(trusted.error());
    }
    const auto& added = trusted.value();
    for (const auto& model : models) {
      bool isNew = std::find(added.begin(), added.end(), model) != added.end();
      std::cout << (isNew ? "trusted camera: " : "already trusted: ") << model << "\n";
    }
    std::cout.flush();
    if (added.empty() || noImport) {
      for (const auto& s : sources) s->close();
      return 0;
    }
    StateFiles files(state, std::make_shared<DesktopNotifier>());
    return Runner::runCamera(files, std::move(sources), run);
  });
}

// untrust-camera MODEL: forgets every trusted camera of exactly that model.
int commandUntrustCamera(const Args& args) {
  auto pos = positionals(args);
  if (pos.empty()) usage();
  const std::string& model = pos[0];
  auto removed = Trust::untrustCamera(stateDir(args), model);
  if (!removed) return cannotSave(removed.error());
  if (!removed.value()) {
    std::cout << "no trusted camera named '" << model << "'\n";
    return 1;
  }
  std::cout << "removed trusted camera '" << model << "'\n";
  return 0;
}

}  // namespace qf::cli
