// The model's action queue, result line, stop, clear plan and key lists.
#include <QFile>

#include <signal.h>

#include "app/core/key_list.h"
#include "app/core/model.h"
#include "app/core/result_line.h"
#include "app/core/process_identity.h"

namespace qf::app {
namespace {

bool readsCamera(const QStringList& args) {
  return !args.isEmpty() && (args.first() == "camera" || args.first() == "trust-camera");
}

}  // namespace

void Model::runAction(const QString& label, const QStringList& args) {
  if (KeyList::namesNoPhotos(args)) {
    // Deleting "nothing" must never reach the engine.
    setLastResult(QStringLiteral("nothing selected — nothing was changed"), true);
    return;
  }
  if (busy_) {
    for (const EngineAction& waiting : queue_) {
      if (waiting.args == args) return;
    }
    queue_.append({label, args});
    setLastResult("Queued: " + label + " (runs when the current operation finishes)", false);
    return;
  }
  setBusy(label, args);
  if (label != "thumbnails") setLastResult(std::nullopt, false);
  bool pausedCamera = false;
  if (readsCamera(args)) {
    setSettlingCamera(std::nullopt);
    if (cameraWatch_) {
      cameraWatch_->pause();
      pausedCamera = true;
    }
  }
  const EngineSetup setup = engine_;
  pool_.start([this, setup, label, args, pausedCamera] {
    const EngineOutcome outcome = runEngine(setup, args, std::nullopt, [this](std::shared_ptr<RunningEngine> handle) {
      QMetaObject::invokeMethod(this, [this, handle] { currentProcess_ = handle; }, Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(
        this, [this, label, outcome, pausedCamera] { completeAction(label, outcome, pausedCamera); },
        Qt::QueuedConnection);
  });
}

void Model::completeAction(const QString& label, const EngineOutcome& outcome, bool pausedCamera) {
  setBusy(std::nullopt, std::nullopt);
  currentProcess_.reset();
  if (!outcome.started()) {
    setLastResult(QStringLiteral("failed to launch the import engine"), true);
  } else if (!(outcome.run->status == 0 && label == "thumbnails")) {
    const ResultLine line = resultLine(outcome.run->output, outcome.run->status);
    setLastResult(line.text, line.isError);
  }
  if (pausedCamera && cameraWatch_) cameraWatch_->resume();
  refresh();
  if (label == "restore-records") QFile::remove(chosenRecords());
  if (label == "verify-clear-plan" && !lastResultIsError_) loadClearPlan();
  emit actionEnded();
  startNextQueued();
}

void Model::startNextQueued() {
  // An action refused at its start leaves the model idle: the next one goes.
  while (!busy_ && !queue_.isEmpty()) {
    const EngineAction next = queue_.takeFirst();
    runAction(next.label, next.args);
  }
}

void Model::runQuery(const QString& label, const QStringList& args,
                     std::function<void(const EngineOutcome&)> done) {
  // Off the window's thread and with a deadline: a slow or stuck drive must
  // neither freeze the window nor keep it busy for ever. While an action
  // runs, the window already shows it busy and the query runs beside it.
  const bool holdsBusy = !busy_;
  if (holdsBusy) setBusy(label, args);
  runEngineThen(
      this, engine_, args, std::nullopt,
      [this, holdsBusy, done = std::move(done)](const EngineOutcome& outcome) {
        if (holdsBusy) setBusy(std::nullopt, std::nullopt);
        done(outcome);
        if (holdsBusy) startNextQueued();
      },
      queryDeadlineMs_);
}

void Model::holdBusy(const QString& label) { setBusy(label, std::nullopt); }

void Model::releaseBusy() {
  setBusy(std::nullopt, std::nullopt);
  currentProcess_.reset();
  startNextQueued();
}

void Model::stopImport() {
  if (currentProcess_ && currentProcess_->isRunning()) {
    currentProcess_->terminate();
    setLastResult(QStringLiteral("Stopping…"), false);
    return;
  }
  if (!progress_ || !progress_->pid || !isFresh(*progress_, now())) return;
  // The record may outlive its writer and its number may since belong to any
  // process: signal it only while it still runs our engine.
  const qint64 pid = *progress_->pid;
  if (!ProcessIdentity::runsProgram(pid, engine_.searchPaths)) return;
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  setLastResult(QStringLiteral("Stopping…"), false);
}

std::optional<ClearPlan> Model::readClearPlanFile() const {
  QFile file(clearPlanPath());
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return readClearPlan(file.readAll());
}

void Model::loadClearPlan() {
  const QString path = clearPlanPath();
  const std::optional<ClearPlan> plan = readClearPlanFile();
  if (!plan) {
    setLastResult(QStringLiteral("nothing on the camera needs clearing"), false);
    return;
  }
  if (plan->count == 0) {
    setLastResult(QStringLiteral("nothing on the camera is ready to delete"), false);
    QFile::remove(path);
    return;
  }
  pendingClear_ = plan;
  emit pendingClearChanged();
}

std::optional<QString> Model::selectionFile(const QStringList& entries) {
  return KeyList::write(stateDir_, entries);
}

bool Model::runWithKeyList(const QString& label, const QStringList& args, const QString& option,
                           const QStringList& entries) {
  const auto file = selectionFile(entries);
  if (!file) return false;
  const QStringList full = args + QStringList{option, *file};
  if (KeyList::namesNoPhotos(full)) {
    runAction(label, full);  // refused there, with its message
    return false;
  }
  runAction(label, full);
  return true;
}

}  // namespace qf::app
