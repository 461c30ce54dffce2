#include "engine/runs/verify_clear.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <utility>

#include "engine/core/file_io.h"
#include "engine/core/state_open.h"
#include "engine/devices/directory_camera_source.h"
#include "engine/importing/camera_importer.h"
#include "engine/importing/download_folder.h"
#include "engine/importing/importer.h"
#include "engine/runs/end_of_run.h"
#include "engine/runs/clear_plan.h"
#include "engine/runs/card_steps.h"
#include "engine/runs/clear_verdict.h"
#include "engine/runs/source_checks.h"

namespace qf::Runner {
namespace {

using Keyed = std::vector<std::pair<CameraFileEntry, std::string>>;

struct Totals {
  int64_t deleted = 0;
  int64_t kept = 0;
  int64_t gone = 0;    // planned to go, but no longer on the source
  int64_t failed = 0;  // of `kept`, the files whose delete failed
  int64_t held = 0;    // of `kept`, the files kept for a reason of their own, each named
  bool damaged = false;  // a read met a damaged page: nothing more is judged
  bool planUnwritten = false;  // the plan could not be written: nothing is ready
  std::vector<std::string> heldNames;  // (plan) the files kept for a reason of their own
  // What each card cleared holds in folders no run reads (passedOverText).
  std::vector<std::string> leftInFolders;
};

using DownloadFolder::emptyFolder;
using DownloadFolder::removeAll;
using DownloadFolder::setModificationTime;

// One source's pass: everything between listing and clearing.
class SourcePass {
 public:
  SourcePass(StateFiles& state, Manifest& manifest, const Config& config, const World& world,
             CameraSource& source, const ClearOptions& options)
      : state_(state),
        manifest_(manifest),
        config_(config),
        world_(world),
        media_(config.media()),
        source_(source),
        options_(options),
        model_(source.model()) {}

  void run(Totals& totals) {
    state_.log("verify & clear: " + model_ + " ...");
    state_.writeProgress(scanningRecord("camera", model_), true);
    auto listed = source_.listFiles();
    if (!listed.ok()) {
      state_.log("ERROR listing " + model_ + ": " + listed.error().describe());
      source_.close();
      return;
    }
    const auto files = chosen(listed.value());
    std::optional<int64_t> sessionId;
    if (!options_.plan) {
      if (auto id = manifest_.createSession("camera", model_, std::nullopt); id.ok()) sessionId = id.value();
    }
    keyAll(files, sessionId);
    if (sessionId) {
      Manifest::SessionCounts counts;
      counts.discovered = static_cast<int64_t>(files.size());
      counts.errors = unverifiable_;
      (void)manifest_.finishSession(config_.stagingActive(), *sessionId, counts);
      if (imported_) autoCloud(state_, manifest_, config_, world_, {*sessionId}, options_.peers);
    }
    finish(totals);
  }

 private:
  // The media files, and with a cutoff those modified before it.
  std::vector<CameraFileEntry> chosen(const std::vector<CameraFileEntry>& listed) {
    std::vector<CameraFileEntry> files;
    int64_t newer = 0;
    for (const auto& e : listed) {
      if (!media_.takesName(e.name)) continue;
      if (options_.before && !(e.mtime && *e.mtime < *options_.before)) {
        ++newer;
        continue;
      }
      files.push_back(e);
    }
    if (newer > 0) {
      state_.log("skipping " + std::to_string(newer) + " file(s) newer than the cutoff \xE2\x80\x94 left on the " +
                 (options_.sourcePath ? "card" : "camera"));
    }
    return files;
  }

  // Keys every file, importing those the archive lacks (not in plan mode).
  void keyAll(const std::vector<CameraFileEntry>& files, std::optional<int64_t> sessionId) {
    std::optional<std::string> folder;
    if (!options_.plan) {
      auto made = fileio::makePrivateFolder(fileio::tmpDir(),
                                            "quietframe-vc-" + std::to_string(::getpid()) + "-");
      if (made.ok()) folder = made.value();
    }
    const auto album = trustedAlbum(state_.stateDir(), model_);
    drives_ = connectedDrives(state_, world_);
    const int64_t total = static_cast<int64_t>(files.size());
    for (int64_t i = 0; i < total; ++i) {
      const CameraFileEntry& e = files[i];
      state_.writeProgress({{"active", true}, {"kind", "camera"}, {"source", model_},
                            {"done", i + 1}, {"total", total}, {"current", e.name}},
                           false);
      auto key = source_.contentKey(e);
      if (!key.ok()) {
        unverifiable(e, key.error().describe());
        continue;
      }
      // A plan imports nothing: a file the archive lacks has no copies and stays.
      if (options_.plan || manifest_.knows(key.value())) {
        keyed_.emplace_back(e, key.value());
        continue;
      }
      if (!folder) {
        unverifiable(e, "no private download folder could be made");
        continue;
      }
      importOne(e, *folder, sessionId, album);
    }
    if (folder) removeAll(*folder);
  }

  void importOne(const CameraFileEntry& e, const std::string& folder,
                 std::optional<int64_t> sessionId, const std::optional<std::string>& album) {
    auto local = source_.download(e, folder);
    if (!local.ok()) {
      unverifiable(e, local.error().describe());
      emptyFolder(folder);
      return;
    }
    if (e.mtime) setModificationTime(local.value(), *e.mtime);
    Importer::Options o;
    o.readsItsSource = false;  // a download
    o.mirrors = drives_;
    o.sessionId = sessionId;
    o.album = album;
    o.thumbsFor = state_.stateDir();
    o.log = [this](const std::string& line) { state_.logOnly(line); };
    std::optional<std::string> collected;
    o.collect = [&collected](const Importer::SourceFile& f) { collected = f.key; };
    const ImportResult r = Importer::importSource(manifest_, folder, config_.archive, media_, o);
    emptyFolder(folder);
    if (r.errors == 0 && collected) {
      keyed_.emplace_back(e, *collected);
      imported_ = true;
    } else {
      ++unverifiable_;
    }
  }

  void unverifiable(const CameraFileEntry& e, const std::string& why) {
    state_.log("verify error " + e.name + ": " + why);
    ++unverifiable_;
  }

  // The protected keyed files that are still the files imported: as listed
  // in this pass for a plan, as listed again now for an immediate clear (none
  // when some file could not be verified: then everything stays).
  std::vector<CameraFileEntry> clearable() {
    std::vector<std::string> keys;
    for (const auto& keyed : keyed_) keys.push_back(keyed.second);
    recheckDriveCopies(state_, manifest_, config_.archive, drives_, keys);
    const ProtectionModel::Rule rule(manifest_, config_, world_);
    const std::vector<MirrorSpec> held = drivesStillHeld(drives_);
    Keyed candidates;
    for (const auto& [e, key] : keyed_) {
      // A read found its bytes other than its copies': it stays, named.
      if (manifest_.sourceDiffers(key)) {
        keep(e.name, foundDiffering);
        continue;
      }
      if (protectedForClear(manifest_, rule, held, key, e.name)) candidates.emplace_back(e, key);
    }
    if (!options_.plan) {
      if (unverifiable_ >= 1) return {};
      return stillAsImported(state_, manifest_, source_, candidates, tally_, progressOf(state_, "camera", model_));
    }
    // A plan imports nothing: each file it counts is read whole now, and
    // again when the plan is carried out.
    std::vector<CameraFileEntry> out;
    readAheadWhole(manifest_, source_, candidates);
    for (const auto& [e, key] : candidates) {
      auto why = whyKept(manifest_, key, e.size, e.mtime);
      if (!why) why = whyKeptWhole(state_, manifest_, source_, e, key);
      if (why) {
        keep(e.name, *why);
        continue;
      }
      out.push_back(e);
    }
    return out;
  }

  // A file kept for a reason of its own: named now, and in the plan.
  void keep(const std::string& name, const std::string& why) {
    state_.log("kept " + name + ": " + why);
    held_.push_back({name, why});
  }

  // Tests the keyed files and clears or plans the protected ones.
  void finish(Totals& totals) {
    ClearPlan::Plan plan;
    plan.model = model_;
    plan.sourcePath = options_.sourcePath;
    const std::vector<CameraFileEntry> doomed = clearable();
    if (!StateOpen::runReadsSound(state_, manifest_)) {
      source_.close();
      totals.damaged = true;
      return;
    }
    std::map<std::string, std::string> keyOf;  // folder/name -> quick key
    for (const auto& [e, key] : keyed_) keyOf.emplace(e.folder + "/" + e.name, key);
    for (const auto& e : doomed) {
      std::optional<int64_t> mtime;
      if (e.mtime) mtime = e.mtime->time_since_epoch().count();
      plan.files.push_back({e.folder, e.name, keyOf[e.folder + "/" + e.name], e.size, mtime});
    }
    const int64_t protectedCount = static_cast<int64_t>(doomed.size());
    const int64_t keyedCount = static_cast<int64_t>(keyed_.size());
    plan.kept = keyedCount - protectedCount + unverifiable_;
    plan.held = held_;
    // A card's folders that no run reads keep what they hold: the clear
    // takes nothing from them, and a format takes it all.
    const auto* folder = dynamic_cast<const DirectoryCameraSource*>(&source_);
    const std::optional<std::string> cardPath =
        options_.sourcePath ? options_.sourcePath : folder ? std::optional(folder->root()) : std::nullopt;
    if (cardPath)
      if (const auto left = tellPassedOver(state_, *cardPath, media_)) totals.leftInFolders.push_back(*left);
    if (options_.plan) {
      source_.close();
      if (auto written = ClearPlan::write(state_.stateDir(), plan); !written.ok()) {
        state_.log("ERROR: the clear plan couldn't be written (" + written.error().describe() +
                   ") \xE2\x80\x94 nothing is ready to delete");
        totals.planUnwritten = true;
        return;
      }
      totals.deleted += protectedCount;
      totals.kept += plan.kept;
      for (const auto& h : held_) totals.heldNames.push_back(h.name);
    } else {
      if (unverifiable_ >= 1) {
        state_.log("kept everything on " + model_ + " \xE2\x80\x94 " + std::to_string(unverifiable_) +
                   " file(s) couldn't be verified");
      }
      // Nothing is doomed while a file could not be verified.
      removeEach(state_, source_, doomed, tally_, progressOf(state_, "camera", model_));
      totals.deleted += tally_.deleted;
      totals.kept += keyedCount - tally_.gone - tally_.deleted + unverifiable_;
      totals.gone += tally_.gone;
      totals.failed += tally_.failed;
      const int64_t held = tally_.held + static_cast<int64_t>(held_.size());
      totals.held += held;
      // A card cleared as a camera: its verdict says what was kept.
      if (cardPath) storeClearVerdict(state_, manifest_, config_, world_, *cardPath, keyed_, held + tally_.failed);
      source_.close();
    }
  }

  StateFiles& state_;
  Manifest& manifest_;
  const Config& config_;
  const World& world_;  // the run's one picture of the drives and keys
  const MediaRules media_;
  CameraSource& source_;
  const ClearOptions& options_;
  const std::string model_;
  Keyed keyed_;
  Deletes tally_;  // what the immediate clear's deletes came to
  std::vector<ClearPlan::Held> held_;  // kept before the deletes, each for its reason
  std::vector<MirrorSpec> drives_;  // the connected drives, once the pass imports
  int64_t unverifiable_ = 0;
  bool imported_ = false;
};

}  // namespace

int verifyAndClearCamera(StateFiles& state, std::optional<Sources> sources,
                         const ClearOptions& options) {
  std::optional<Config> settings = StateOpen::settings(state.stateDir());
  if (!settings) return 1;
  Config& config = *settings;
  state.rotateLog();
  if (const auto lock = StateOpen::holdRunLock(state, StateOpen::Holder::namedRun); !lock) return lock.exitStatus;
  Sources list = sources ? std::move(*sources) : discoverCameras(discoveryTimeout);
  if (list.empty()) {
    state.log("no camera detected");
    state.clearProgressIfMine();
    return 1;
  }
  auto manifest = StateOpen::runManifest(state, StateOpen::Use::toDelete);
  if (!manifest) return 1;
  const World world = World::take(config, manifest.get());
  Totals totals;
  for (const auto& source : list) {
    SourcePass(state, *manifest, config, world, *source, options).run(totals);
    if (totals.damaged || totals.planUnwritten) {
      state.clearProgressIfMine();
      return 1;
    }
  }
  std::string line =
      options.plan ? "verify & clear: " + std::to_string(totals.deleted) +
                         " protected file(s) ready to delete, " + std::to_string(totals.kept) + " kept"
                   : "verify & clear: deleted " + std::to_string(totals.deleted) +
                         " protected file(s), kept " + std::to_string(totals.kept);
  if (totals.gone > 0) line += ", " + std::to_string(totals.gone) + " no longer there";
  if (totals.failed > 0) line += " \xE2\x80\x94 " + std::to_string(totals.failed) + " could not be deleted";
  if (totals.held > 0) line += " \xE2\x80\x94 " + std::to_string(totals.held) + " kept for the reasons named above";
  // The plan deletes nothing: it names what it keeps, and carrying it out
  // ends with an error for them.
  if (!totals.heldNames.empty()) {
    std::string names;
    for (const std::string& name : totals.heldNames) names += (names.empty() ? "" : ", ") + name;
    line += " \xE2\x80\x94 kept for the reasons named above: " + names;
  }
  for (const std::string& left : totals.leftInFolders) line += " \xC2\xB7 " + left;
  state.log(line);
  if (config.notify) state.notify("Quietframe", line);
  state.clearProgressIfMine();
  return totals.failed > 0 || totals.held > 0 ? 1 : 0;
}

}  // namespace qf::Runner
