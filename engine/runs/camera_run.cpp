#include "engine/runs/camera_run.h"

#include <algorithm>
#include <utility>

#include "engine/core/local_time.h"
#include "engine/core/state_open.h"
#include "engine/devices/directory_camera_source.h"
#include "engine/devices/trust.h"
#include "engine/importing/camera_importer.h"
#include "engine/runs/card_steps.h"
#include "engine/runs/clear_verdict.h"
#include "engine/runs/end_of_run.h"
#include "engine/runs/run_summary.h"
#include "engine/runs/source_checks.h"

namespace qf::Runner {
namespace {

const char* const kNoCamera =
    "no camera detected \xE2\x80\x94 connect it by USB, power it on, and make sure it isn't "
    "claimed by another app (a file manager or photo app)";

struct ImportedCamera {
  std::shared_ptr<CameraSource> camera;
  std::vector<std::pair<CameraFileEntry, std::string>> entries;
};

// Keeps the trusted cameras; records, announces and closes the others.
// `failed` is set when a camera was left out because the list of trusted
// cameras is damaged.
Sources trustedOnly(StateFiles& state, const Config& config, const Sources& cameras, bool& failed) {
  const auto trusted = Trust::cameraModels(state.stateDir());
  Sources kept;
  std::vector<std::string> pending;
  for (const auto& camera : cameras) {
    if (std::find(trusted.begin(), trusted.end(), camera->model()) != trusted.end()) {
      kept.push_back(camera);
    } else {
      pending.push_back(camera->model());
    }
  }
  Trust::savePendingCameras(state.stateDir(), pending);
  if (auto damaged = Trust::damage(state.stateDir(), Trust::camerasFile); damaged && !pending.empty()) {
    state.log("ERROR: " + *damaged +
              " \xE2\x80\x94 it trusts no camera until a camera is approved again (the damaged "
              "list is then kept beside it)");
    failed = true;
  }
  for (const auto& camera : cameras) {
    const std::string model = camera->model();
    if (std::find(pending.begin(), pending.end(), model) == pending.end()) continue;
    state.log("skipping unknown camera '" + model +
              "' \xE2\x80\x94 approve it in Quietframe (or run `quietframe-native trust-camera`)");
    if (config.notify) {
      state.notify("Quietframe", "New camera '" + model + "' \xE2\x80\x94 open Quietframe to import it");
    }
    camera->close();
  }
  return kept;
}

// What the deletes after import came to, for the summary: the words it adds
// for each camera that kept protected files it set out to delete, and how
// many deletes failed.
struct AfterImport {
  std::string note;
  int64_t failed = 0;
  int64_t held = 0;  // files kept for a reason of their own, each named
};

// " · deleted D of P protected file(s) from M, kept K[, G no longer on it][ —
// F could not be deleted]" when the deletes from camera `model` took fewer
// than the `protectedFiles` they set out to delete; nothing otherwise.
std::string shortfall(const std::string& model, int64_t protectedFiles, const Deletes& d) {
  if (d.deleted >= protectedFiles) return "";
  std::string note = " \xC2\xB7 deleted " + std::to_string(d.deleted) + " of " + std::to_string(protectedFiles) +
                     " protected file(s) from " + model + ", kept " + std::to_string(d.kept);
  if (d.gone > 0) note += ", " + std::to_string(d.gone) + " no longer on it";
  if (d.failed > 0) note += " \xE2\x80\x94 " + std::to_string(d.failed) + " could not be deleted";
  if (d.held > 0) note += " \xE2\x80\x94 " + std::to_string(d.held) + " kept for the reasons named above";
  return note;
}

// Deletes the protected files of each camera whose delete-after-import
// choice is on, once their drive copies are checked, and only while each is
// still the file that was imported.
AfterImport deleteAfterImport(StateFiles& state, Manifest& manifest, const Config& config, const World& world,
                              const std::vector<MirrorSpec>& drives, const std::vector<ImportedCamera>& imported) {
  AfterImport after;
  for (const auto& [camera, entries] : imported) {
    const std::string model = camera->model();
    const bool on = Trust::cameraDeleteAfter(state.stateDir(), model)
                        .value_or(config.deleteFromCameraAfterImport);
    if (!on) continue;
    std::vector<std::string> keys;
    for (const auto& entry : entries) keys.push_back(entry.second);
    recheckDriveCopies(state, manifest, config.archive, drives, keys);
    const ProtectionModel::Rule rule(manifest, config, world);
    const std::vector<MirrorSpec> held = drivesStillHeld(drives);
    std::vector<std::pair<CameraFileEntry, std::string>> candidates;
    for (const auto& [entry, key] : entries) {
      if (protectedForClear(manifest, rule, held, key, entry.name)) candidates.emplace_back(entry, key);
    }
    if (candidates.empty()) continue;
    Deletes tally;
    // The window follows the read again and the deletes.
    const StepTold told = progressOf(state, "camera", model);
    removeEach(state, *camera, stillAsImported(state, manifest, *camera, candidates, tally, told), tally, told);
    state.log("deleted " + std::to_string(tally.deleted) + " protected file(s) from " + model);
    after.note += shortfall(model, static_cast<int64_t>(candidates.size()), tally);
    after.failed += tally.failed;
    after.held += tally.held;
    // A card imported as a folder camera: its verdict says what was kept,
    // and the summary what its folders that no run reads still hold.
    if (const auto* folder = dynamic_cast<const DirectoryCameraSource*>(camera.get())) {
      storeClearVerdict(state, manifest, config, world, folder->root(), entries, tally.held + tally.failed);
      if (const auto left = tellPassedOver(state, folder->root(), config.media()))
        after.note += " \xC2\xB7 " + model + ": " + *left;
    }
  }
  return after;
}

}  // namespace

int runCamera(StateFiles& state, std::optional<Sources> sources, const CameraRunOptions& options) {
  std::optional<Config> settings = StateOpen::settings(state.stateDir());
  if (!settings) return 1;
  Config& config = *settings;
  const MediaRules media = config.media();
  state.rotateLog();
  if (const auto lock = StateOpen::holdRunLock(state, StateOpen::Holder::run); !lock) return lock.exitStatus;
  state.log("camera backend: gphoto2");
  Sources cameras = sources ? std::move(*sources) : discoverCameras(discoveryTimeout);
  if (cameras.empty()) {
    state.log(kNoCamera);
    state.clearProgressIfMine();
    return 1;
  }
  bool untrustable = false;  // a camera left out because its trust could not be read
  if (options.autoMode) {
    if (config.autoCameraImport == "off") {
      state.log("camera auto-import is paused (auto_camera_import: off)");
      state.clearProgressIfMine();
      return 0;
    }
    if (config.autoCameraImport != "all") {
      cameras = trustedOnly(state, config, cameras, untrustable);
      if (cameras.empty()) {
        state.clearProgressIfMine();
        return untrustable ? 1 : 0;
      }
    }
  }
  // A run that may delete from a camera checks the records as every road
  // that deletes does: SQLite's whole check when due, before any verdict.
  const bool mayDelete = !options.dryRun && std::any_of(cameras.begin(), cameras.end(), [&](const auto& camera) {
    return Trust::cameraDeleteAfter(state.stateDir(), camera->model()).value_or(config.deleteFromCameraAfterImport);
  });
  auto manifest = StateOpen::runManifest(state, mayDelete ? StateOpen::Use::toDelete : StateOpen::Use::checked);
  if (!manifest) return 1;
  const World world = World::take(config, manifest.get());
  const auto start = std::chrono::steady_clock::now();
  const std::vector<MirrorSpec> drives =
      options.dryRun ? std::vector<MirrorSpec>{} : connectedDrives(state, world);
  ImportResult totals;
  AfterImport after;
  std::vector<ImportedCamera> imported;
  std::vector<int64_t> sessionIds;
  for (const auto& camera : cameras) {
    const std::string model = camera->model();
    state.log("importing from " + model + " (gphoto2) ...");
    state.writeProgress(scanningRecord("camera", model), true);
    ImportedCamera done{camera, {}};
    ImportResult r;
    if (options.dryRun) {
      r = countWithoutImport(*manifest, *camera, media);
    } else {
      std::optional<int64_t> sessionId;
      if (auto id = manifest->createSession("camera", model, std::nullopt); id.ok()) sessionId = id.value();
      CameraImporter::Options o;
      o.mirrors = drives;
      o.sessionId = sessionId;
      o.ignoreSeen = options.all;
      o.album = trustedAlbum(state.stateDir(), model);
      o.thumbsFor = state.stateDir();
      o.log = [&state](const std::string& line) { state.logOnly(line); };
      o.collectImported = [&done](const CameraFileEntry& e, const std::string& key) {
        done.entries.emplace_back(e, key);
      };
      // The counts are written at once when they move, as a card run's.
      o.progress = [&, written = std::optional<Importer::Progress>{}](const Importer::Progress& p,
                                                                     const std::string& name) mutable {
        json::Value record = {{"active", true}, {"kind", "camera"}, {"source", model},
                              {"done", p.position}, {"total", p.total}, {"current", name},
                              {"new", totals.imported + p.newFiles}, {"bytes_new", totals.bytes + p.newBytes}};
        record.update(sourceCounts(p));
        state.writeProgress(record, countsMoved(p, written));
        written = p;
      };
      r = CameraImporter::importCamera(*manifest, *camera, config.archive, media, o);
      if (sessionId) {
        (void)manifest->finishSession(config.stagingActive(), *sessionId, sessionCounts(r));
        sessionIds.push_back(*sessionId);
      }
    }
    imported.push_back(std::move(done));
    totals.add(r);
  }
  state.clearProgress();
  if (!options.dryRun) {
    state.writeLastRun("camera", totals.imported, totals.skipped, totals.errors, totals.bytes,
                       totals.errorNames);
    autoCloud(state, *manifest, config, world, sessionIds, options.peers);
    // Without the list, a camera's own delete-after-import choice is unknown:
    // nothing is deleted rather than following the general setting.
    const auto damaged = Trust::damage(state.stateDir(), Trust::camerasFile);
    if (damaged && !imported.empty()) {
      state.log("WARNING: " + *damaged +
                " \xE2\x80\x94 the cameras' albums and delete-after-import choices are not known: "
                "their photos go to no album and nothing is deleted from them");
    }
    if (totals.errors == 0 && !damaged) after = deleteAfterImport(state, *manifest, config, world, drives, imported);
  }
  for (const auto& done : imported) done.camera->close();
  if (!options.dryRun) {
    purgeDeleted(state, *manifest, config, world, options.peers);
    evictStaged(state, *manifest, config, world);
  }

  Summary summary = importSummary(totals, options.dryRun);
  summary.dryRunPrefix = options.dryRun;
  summary.fullDrives = noteFullDrives(*manifest, drives, totals.noSpace);
  summary.elapsedSeconds = wholeSecondsSince(start);
  // Files kept that were meant to go are told in the summary and its
  // notification; a failed delete also fails the run, as a failed copy does.
  const int code = finishRun(state, config, summary, summaryLine(summary) + after.note, !after.note.empty());
  state.clearProgressIfMine();
  return untrustable || after.failed > 0 || after.held > 0 ? 1 : code;
}

}  // namespace qf::Runner
