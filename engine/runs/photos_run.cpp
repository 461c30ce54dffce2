/*
 * Takes one photo-library import from its settings to the process exit code. The checks that can
 * end it come in a fixed order: settings, the enabled switch, the run lock, access to the library,
 * the manifest. The source is then either only counted (dry run) or imported under a session row.
 * Both ways give an ImportResult, from which the summary line and exit code are made; a real
 * import also feeds the last-run record and the end-of-run steps.
 */
#include "engine/runs/photos_run.h"

#include "engine/core/state_open.h"
#include "engine/devices/photos_library_source.h"
#include "engine/importing/camera_importer.h"
#include "engine/runs/end_of_run.h"
#include "engine/runs/run_summary.h"

namespace qf::Runner {

int runPhotos(StateFiles& state, std::optional<Sources> sources, bool dryRun, const Peers& peers) {
  std::optional<Config> settings = StateOpen::settings(state.stateDir());
  if (!settings) return 1;
  Config& config = *settings;
  const MediaRules media = config.media();
  state.rotateLog();
  if (!config.photosLibraryEnabled) {
    state.log("the Photos library source is not enabled \xE2\x80\x94 add it in Quietframe (Devices) "
              "or set photos_library.enabled in the config");
    return 1;
  }
  if (const auto lock = StateOpen::holdRunLock(state, StateOpen::Holder::run); !lock) return lock.exitStatus;
  std::shared_ptr<CameraSource> source;
  if (sources && !sources->empty()) {
    source = sources->front();
  } else {
    std::string why;
    if (!PhotosLibrarySource::authorize(&why)) {
      state.log("Photos access was not granted \xE2\x80\x94 " +
                (why.empty() ? std::string("the photo library refused access") : why));
      state.clearProgressIfMine();
      return 1;
    }
    source = std::make_shared<PhotosLibrarySource>();
  }
  auto manifest = StateOpen::runManifest(state, StateOpen::Use::checked);
  if (!manifest) return 1;
  const World world = World::take(config, manifest.get());
  const std::string model = source->model();
  state.log("importing from the Photos library ...");
  state.writeProgress(scanningRecord("photos", model), true);
  ImportResult r;
  std::optional<int64_t> sessionId;
  std::vector<MirrorSpec> drives;
  if (dryRun) {
    r = countWithoutImport(*manifest, *source, media);
    source->close();
  } else {
    // A session that cannot be created does not stop the import: sessionId stays empty,
    // finishSession is passed over and autoCloud gets an empty list of ids.
    if (auto id = manifest->createSession("photos", model, std::nullopt); id.ok()) sessionId = id.value();
    CameraImporter::Options o;
    drives = connectedDrives(state, world);
    o.mirrors = drives;
    o.sessionId = sessionId;
    o.album = config.photosLibraryAlbum;
    o.thumbsFor = state.stateDir();
    o.log = [&state](const std::string& line) { state.logOnly(line); };
    // `written` lives inside the closure and keeps the progress of the call before, empty on the
    // first, so that countsMoved can compare the two.
    o.progress = [&, written = std::optional<Importer::Progress>{}](const Importer::Progress& p,
                                                                   const std::string& name) mutable {
      json::Value record = {{"active", true}, {"kind", "photos"}, {"source", model},
                            {"done", p.position}, {"total", p.total}, {"current", name}};
      record.update(sourceCounts(p));
      state.writeProgress(record, countsMoved(p, written));
      written = p;
    };
    r = CameraImporter::importCamera(*manifest, *source, config.archive, media, o);
    // Closed as soon as the import is done, so the source is not held open during the end-of-run
    // steps.
    source->close();
    if (sessionId) {
      (void)manifest->finishSession(config.stagingActive(), *sessionId, sessionCounts(r));
    }
  }
  state.clearProgress();
  // A dry run skips all of this, so the record of the last real run stays in place.
  if (!dryRun) {
    state.writeLastRun("photos", r.imported, r.skipped, r.errors, r.bytes, r.errorNames);
    std::vector<int64_t> ids;
    if (sessionId) ids.push_back(*sessionId);
    autoCloud(state, *manifest, config, world, ids, peers);
    purgeDeleted(state, *manifest, config, world, peers);
    evictStaged(state, *manifest, config, world);
  }
  Summary summary = importSummary(r, dryRun);
  // On a dry run `drives` is empty, since the connected drives are looked up only for a real
  // import.
  summary.fullDrives = noteFullDrives(*manifest, drives, r.noSpace);
  const int code = finishRun(state, config, summary, summaryLine(summary));
  state.clearProgressIfMine();
  return code;
}

}  // namespace qf::Runner
