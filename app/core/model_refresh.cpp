// The model's status refresh, progress polling, camera arrival and the small
// images of recent imports.
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTimer>

#include <algorithm>

#include "app/core/engine_problem.h"
#include "app/core/model.h"
#include "app/core/source_ids.h"

namespace qf::app {
namespace {

constexpr int kThumbnailsPerPass = 8;
constexpr int kThumbnailPixels = 96;  // 48 points at scale 2

}  // namespace

void Model::refresh() {
  if (gateway_.running(EngineCallKind::refresh) > 0) {
    // The one running (or its process, stopped at its deadline and not yet
    // gone) may have started before what this refresh is to show.
    refreshStale_ = true;
    return;
  }
  refreshStale_ = false;
  refreshWaiters_ = std::exchange(nextRefreshWaiters_, {});
  // What this status can show: the mounts seen up to now, at this time.
  const quint64 seq = mountSeq_;
  const double at = now();
  const quint64 number = ++refreshesStarted_;
  gateway_.start({.kind = EngineCallKind::refresh, .args = {"status"}}, this,
                 [this, seq, at, number](const EngineOutcome& outcome) {
    applyRefresh(outcome, seq, at, number);
    for (const auto& [receiver, done] : std::exchange(refreshWaiters_, {})) {
      if (receiver) done();
    }
  });
}

void Model::refreshProcessEnded() {
  if (refreshStale_ || !nextRefreshWaiters_.isEmpty()) refresh();
}

void Model::refreshThen(QObject* receiver, std::function<void()> done) {
  nextRefreshWaiters_.append({QPointer<QObject>(receiver), std::move(done)});
  refresh();
}

void Model::quit() {
  statusTimer_.stop();
  progressTimer_.stop();
  // The engine's handler of SIGTERM takes its progress record with it: how
  // far the running action got is read before the quit ends it, and again
  // after, should SIGKILL have ended it and left a later record.
  const qint64 pid = gateway_.processId(currentCall_);
  const std::optional<ImportProgress> record = recordLeftBy(pid);
  const std::vector<EngineCallId> ended = gateway_.quit();
  if (busy_ && std::ranges::find(ended, currentCall_) != ended.end()) {
    const std::optional<ImportProgress> left = recordLeftBy(pid);
    keepQuitEnding(*busy_, left ? left : record);
  }
  // The process ends right after the quit, at a log-out as well: nothing
  // would write the user defaults later.
  defaults_->sync();
}

void Model::applyRefresh(const EngineOutcome& outcome, quint64 seq, double at, quint64 number) {
  // A refresh that ran out of its deadline tells that the engine does not
  // answer; any run that ends on its own tells that it answers again.
  notAnswering_ = outcome.timedOut;
  // The document is on standard output alone; what the engine says on
  // standard error (a damaged settings file, say) is kept to be shown.
  setEngineMessages(outcome.started() ? outcome.run->errorLines : QStringList());
  std::optional<Status> decoded;
  QString decodeError;
  if (outcome.started() && outcome.run->status == 0) {
    decoded = decodeStatus(outcome.run->standardOutput.toUtf8(), &decodeError);
  }
  if (!decoded) {
    setProblem(statusProblem(outcome, gateway_.setup().searchPaths, decodeError));
    // Only a status asked for after the line can tell that the engine no
    // longer answers for it: one asked during the run (held by the run's
    // locks, say) says nothing of what the run found at its end.
    if (resultVerdict_ && number > resultVerdict_->refreshes) withdrawResultVerdict();
    emit refreshEnded();
    return;
  }
  setProblem(std::nullopt);
  status_ = std::move(decoded);
  cardVerdicts_.noteStatus(*status_);
  statusSeq_ = seq;
  statusAt_ = at;
  driveMounts_.clear();
  if (status_->protection) {
    for (const MirrorStatus& drive : status_->protection->mirrors) {
      if (drive.connected && drive.path) driveMounts_.insert(*drive.path, mountHolding_(*drive.path));
    }
  }
  emit statusChanged();
  if (resultVerdict_ && number > resultVerdict_->refreshes && !rowsKeepResultVerdict()) withdrawResultVerdict();

  syncing_ = true;
  setEjectAfterImport(status_->eject_after_import.value_or(false));
  setDeleteFromCamera(status_->delete_from_camera_after_import.value_or(false));
  setDeleteFromCard(status_->delete_from_card_after_import.value_or(false));
  setRequiredCopies(status_->protection ? status_->protection->required_copies : 1);
  syncing_ = false;

  if (folderWatch_) {
    QStringList paths;
    for (const FolderSourceStatus& folder : status_->folders.value_or(QList<FolderSourceStatus>{})) {
      if (folder.connected) paths << SourceIds::expandTilde(folder.path, home_);
    }
    folderWatch_->watch(paths);
  }
  makeThumbnails(status_->recent.value_or(QList<RecentFile>{}));
  emit refreshEnded();
}

void Model::pollProgress() {
  std::optional<ImportProgress> record;
  QFile file(stateDir_ + "/progress.json");
  if (file.open(QIODevice::ReadOnly)) record = decodeDocument<ImportProgress>(file.readAll());
  if (record && isFresh(*record, now())) {
    // A record written anew is the running action's sign of progress.
    if (lastProgressAt_ != record->updated_at) {
      lastProgressAt_ = record->updated_at;
      lastSign_ = now();
    }
    // A run that reads a card or a folder has the newest word on it.
    if (record->kind == QStringLiteral("card")) withdrawResultVerdict();
    if (busy_) runProgress_ = record;
    progress_ = std::move(record);
    emit progressChanged();
    updateQuiet();
    return;
  }
  updateQuiet();
  if (!progress_) return;
  if (record) noteLeftRecord(*record);
  progress_.reset();
  emit progressChanged();
  refresh();
}

void Model::cameraArrived(const QString& name) {
  if (!autoCameraImport_ || busy_) return;
  setLastResult("camera '" + name + "' connected — reading…", false);
  setSettlingCamera(name);
  QTimer::singleShot(cameraSettleMs_, this, [this] {
    if (busy_) {
      setSettlingCamera(std::nullopt);
      return;
    }
    runAction(ModelAction::camera, {"camera", "--auto"});
  });
}

void Model::makeThumbnails(const QList<RecentFile>& recent) {
  for (qsizetype i = 0; i < recent.size() && i < kThumbnailsPerPass; ++i) {
    const RecentFile& file = recent.at(i);
    if (thumbnails_.contains(file.path)) continue;
    if (file.thumb) {
      QImage image(*file.thumb);
      if (!image.isNull()) {
        thumbnails_.insert(file.path, image);
        emit thumbnailsChanged();
        continue;
      }
    }
    if (!QFileInfo(file.path).isFile()) continue;
    const QString path = file.path;
    pool_.start([this, path] {
      QImageReader reader(path);
      reader.setAutoTransform(true);
      const QSize size = reader.size();
      if (size.isValid()) reader.setScaledSize(size.scaled(kThumbnailPixels, kThumbnailPixels, Qt::KeepAspectRatio));
      QImage image = reader.read();
      if (image.isNull()) return;
      image.setDevicePixelRatio(2.0);
      QMetaObject::invokeMethod(
          this,
          [this, path, image] {
            if (thumbnails_.contains(path)) return;
            thumbnails_.insert(path, image);
            emit thumbnailsChanged();
          },
          Qt::QueuedConnection);
    });
  }
}

}  // namespace qf::app
