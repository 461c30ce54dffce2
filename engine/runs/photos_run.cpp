#include "engine/runs/photos_run.h"

#include "engine/devices/photos_library_source.h"
#include "engine/importing/camera_importer.h"
#include "engine/runs/camera_run_end.h"

namespace qf::Runner {

int runPhotos(StateFiles& state, std::optional<Sources> sources, bool dryRun,
              const Endpoints& endpoints) {
  state.rotateLog();
  const Config config = Config::load(state.stateDir());
  if (!config.photosLibraryEnabled) {
    state.log("the Photos library source is not enabled \xE2\x80\x94 add it in Quietframe (Devices) "
              "or set photos_library.enabled in the config");
    return 1;
  }
  if (!state.acquireLock()) {
    state.log("another import is already running; exiting");
    return 0;
  }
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
  auto manifest = openRunManifest(state.stateDir());
  if (!manifest) {
    state.log("ERROR: cannot open manifest");
    state.clearProgressIfMine();
    return 1;
  }
  const std::string model = source->model();
  state.log("importing from the Photos library ...");
  state.writeProgress(scanningRecord("photos", model), true);
  ImportResult r;
  std::optional<int64_t> sessionId;
  if (dryRun) {
    r = countWithoutImport(*manifest, *source, config.effectiveExtensions());
    source->close();
  } else {
    if (auto id = manifest->createSession("photos", model, std::nullopt); id.ok()) sessionId = id.value();
    CameraImporter::Options o;
    o.mirrors = config.connectedMirrors();
    o.extensions = config.effectiveExtensions();
    o.sessionId = sessionId;
    o.album = config.photosLibraryAlbum;
    o.thumbsFor = state.stateDir();
    o.progress = [&](int64_t position, int64_t total, const std::string& name) {
      state.writeProgress({{"active", true}, {"kind", "photos"}, {"source", model},
                           {"done", position}, {"total", total}, {"current", name}},
                          false);
    };
    r = CameraImporter::importCamera(*manifest, *source, config.archive, o);
    source->close();
    if (sessionId) {
      (void)manifest->finishSession(config.stagingActive(), *sessionId,
                                    {r.imported + r.skipped, r.imported, r.skipped, r.errors,
                                     r.bytes, r.imported});
    }
  }
  state.clearProgress();
  if (!dryRun) {
    state.writeLastRun("photos", r.imported, r.skipped, r.errors, r.bytes, r.errorNames);
    std::vector<int64_t> ids;
    if (sessionId) ids.push_back(*sessionId);
    CameraRunEnd::uploads(state, *manifest, config, ids, endpoints);
    CameraRunEnd::purgeAndEvict(state, *manifest, config, endpoints);
  }
  const std::string line = importSummary(r, !dryRun);
  state.log(line);
  if (config.notify && !dryRun && (r.imported >= 1 || r.errors >= 1)) state.notify("Quietframe", line);
  state.clearProgressIfMine();
  return r.errors >= 1 ? 1 : 0;
}

}  // namespace qf::Runner
