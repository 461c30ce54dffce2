// executeCameraClear (declared in verify_clear.h): carries out the prepared
// clear written by verify-and-clear.
#include <map>

#include "engine/core/file_io.h"
#include "engine/core/state_open.h"
#include "engine/core/utf8.h"
#include "engine/devices/directory_camera_source.h"
#include "engine/runs/clear_plan.h"
#include "engine/runs/clear_verdict.h"
#include "engine/runs/source_checks.h"
#include "engine/runs/verify_clear.h"

namespace qf::Runner {
namespace {

// The planned source, or nothing after logging why (the plan is then removed).
std::shared_ptr<CameraSource> plannedSource(StateFiles& state, const ClearPlan::Plan& plan,
                                            std::optional<Sources> sources, const MediaRules& media) {
  Sources candidates;
  if (sources && !sources->empty()) {
    candidates = std::move(*sources);
  } else if (plan.sourcePath) {
    if (!fileio::exists(*plan.sourcePath)) {
      state.log("card no longer mounted \xE2\x80\x94 clear cancelled");
      return nullptr;
    }
    candidates.push_back(std::make_shared<DirectoryCameraSource>(*plan.sourcePath, plan.model, media));
  } else {
    candidates = discoverCameras(discoveryTimeout);
  }
  for (const auto& c : candidates) {
    if (plan.model.empty() || c->model() == plan.model) return c;
  }
  state.log("source not available \xE2\x80\x94 clear cancelled");
  return nullptr;
}

// Whether the file listed now as `now` is the planned file by its size and
// time: the same folder and name may now hold another file, or the planned
// one changed.
bool asPlanned(const ClearPlan::Entry& planned, const CameraFileEntry& now) {
  return (!planned.size || *planned.size == now.size) &&
         (!planned.mtimeMicros || (now.mtime && now.mtime->time_since_epoch().count() == *planned.mtimeMicros));
}

}  // namespace

int executeCameraClear(StateFiles& state, std::optional<Sources> sources) {
  std::optional<Config> settings = StateOpen::settings(state.stateDir());
  if (!settings) return 1;
  Config& config = *settings;
  const auto read = ClearPlan::read(state.stateDir());
  if (!read.ok()) {
    // Part of a plan is no plan: nothing is deleted, and the file stays.
    state.log("ERROR: " + JsonFile::damagedLine(ClearPlan::path(state.stateDir()), read.error()) +
              " \xE2\x80\x94 nothing was deleted; verify the camera or card again");
    return 1;
  }
  const std::optional<ClearPlan::Plan>& plan = read.value();
  if (!plan || plan->files.empty()) {
    state.log("no pending clear plan");
    return 0;
  }
  if (const auto lock = StateOpen::holdRunLock(state, StateOpen::Holder::namedRun); !lock) return lock.exitStatus;
  auto source = plannedSource(state, *plan, std::move(sources), config.media());
  if (!source) {
    ClearPlan::remove(state.stateDir());
    state.clearProgressIfMine();
    return 1;
  }
  auto manifest = StateOpen::runManifest(state, StateOpen::Use::toDelete);
  if (!manifest) return 1;
  const World world = World::take(config, manifest.get());
  const std::string model = source->model();
  state.writeProgress(scanningRecord("camera", model), true);
  auto listed = source->listFiles();
  if (!listed.ok()) {
    // Nothing was checked: the plan stays for another try.
    state.log("ERROR listing " + model + ": " + listed.error().describe());
    source->close();
    state.clearProgressIfMine();
    return 1;
  }
  // The plan holds names as their text (utf8::textOf); the listing is
  // indexed by the same text.
  std::map<std::string, CameraFileEntry> index;
  for (const auto& e : listed.value()) index.emplace(utf8::textOf(e.folder + "/" + e.name), e);

  std::vector<std::string> keys;
  for (const auto& planned : plan->files) keys.push_back(planned.key);
  const std::vector<MirrorSpec> drives = connectedDrives(state, world);
  recheckDriveCopies(state, *manifest, config.archive, drives, keys);
  const std::vector<MirrorSpec> held = drivesStillHeld(drives);
  const ProtectionModel::Rule rule(*manifest, config, world);
  std::vector<CameraFileEntry> doomed;
  std::vector<std::pair<CameraFileEntry, std::string>> judged;  // the planned files still there, with their keys
  Deletes tally;
  int64_t notSafe = 0;  // still there, but not protected now
  std::vector<std::pair<CameraFileEntry, std::string>> stillPlanned;
  for (const auto& planned : plan->files) {
    auto found = index.find(utf8::textOf(planned.folder + "/" + planned.name));
    if (found != index.end() && asPlanned(planned, found->second)) stillPlanned.emplace_back(found->second, planned.key);
  }
  readAheadWhole(*manifest, *source, stillPlanned);
  const StepTold told = progressOf(state, "camera", model);
  const auto total = static_cast<int64_t>(plan->files.size());
  int64_t done = 0;
  told(readingAgainPhase, 0, total, 0, true);
  for (const auto& planned : plan->files) {
    told(readingAgainPhase, done++, total, 0, false);
    auto found = index.find(utf8::textOf(planned.folder + "/" + planned.name));
    if (found == index.end()) {
      state.log("not deleted " + planned.name + ": it is no longer on " + model);
      ++tally.gone;
      continue;
    }
    const CameraFileEntry& now = found->second;
    judged.emplace_back(now, planned.key);
    // Only the planned content is deleted.
    auto key = asPlanned(planned, now) ? source->contentKey(now) : Result<std::string, CameraError>(std::string());
    if (!key.ok() || key.value() != planned.key) {
      state.log("kept " + planned.name + ": " +
                (key.ok() ? std::string("it changed since the plan") : key.error().describe()));
      ++tally.kept;
      ++tally.held;
      continue;
    }
    auto why = whyKept(*manifest, planned.key, now.size, now.mtime);
    if (!why) why = whyKeptWhole(state, *manifest, *source, now, planned.key);
    if (why) {
      state.log("kept " + planned.name + ": " + *why);
      ++tally.kept;
      ++tally.held;
      continue;
    }
    if (protectedForClear(*manifest, rule, held, planned.key, planned.name)) {
      doomed.push_back(now);
    } else {
      state.log("kept " + planned.name +
                ": it is not safe to delete now (a copy it counted on is not connected or no longer sound)");
      ++notSafe;
    }
  }
  told(readingAgainPhase, total, total, 0, true);
  if (!StateOpen::runReadsSound(state, *manifest)) {
    source->close();
    state.clearProgressIfMine();
    return 1;
  }
  removeEach(state, *source, doomed, tally, told);
  source->close();
  ClearPlan::remove(state.stateDir());
  std::string line = "verify & clear: deleted " + std::to_string(tally.deleted) + " file(s)";
  if (tally.kept > 0) line += ", kept " + std::to_string(tally.kept);
  if (tally.gone > 0) line += ", " + std::to_string(tally.gone) + " no longer on " + model;
  if (tally.failed > 0) line += " \xE2\x80\x94 " + std::to_string(tally.failed) + " could not be deleted";
  if (tally.held > 0) line += " \xE2\x80\x94 " + std::to_string(tally.held) + " kept for the reasons named above";
  // What the planning kept for a reason of its own stays named here too.
  if (!plan->held.empty()) {
    std::string names;
    for (const auto& h : plan->held) names += (names.empty() ? "" : "; ") + h.name + " (" + h.why + ")";
    line += " \xE2\x80\x94 kept when the clear was planned: " + names;
  }
  // The plan's verdict no longer holds for these (a drive it counted on is
  // away, a copy was found damaged): the card keeps them, and the run says so.
  if (notSafe > 0) {
    line += (tally.failed > 0 ? "; " : " \xE2\x80\x94 ") + std::to_string(notSafe) + " of the plan's " +
            std::to_string(plan->files.size()) +
            " file(s) are not safe to delete now (a copy they counted on is not connected or no longer sound); " +
            model + " keeps them";
  }
  state.log(line);
  if (config.notify) state.notify("Quietframe", line);
  const int64_t keptForCause = tally.held + tally.failed + static_cast<int64_t>(plan->held.size());
  if (plan->sourcePath) storeClearVerdict(state, *manifest, config, world, *plan->sourcePath, judged, keptForCause);
  state.clearProgressIfMine();
  return notSafe > 0 || keptForCause > 0 ? 1 : 0;
}

}  // namespace qf::Runner
