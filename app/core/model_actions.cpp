// The model's action queue, result line, stop, clear plan and key lists.
#include <QFile>

#include <signal.h>

#include "app/core/formatters.h"
#include "app/core/key_list.h"
#include "app/core/model.h"
#include "app/core/result_line.h"
#include "app/core/process_identity.h"
#include "app/core/run_ending.h"

namespace qf::app {
namespace {

bool readsCamera(const QStringList& args) {
  return !args.isEmpty() && (args.first() == "camera" || args.first() == "trust-camera");
}

// The imports: they go on when the application quits, as the mount agent's
// would; every other action ends with it.
bool imports(ModelAction action) {
  return action == ModelAction::import || action == ModelAction::camera || action == ModelAction::photos ||
         action == ModelAction::trustCamera;
}

// The model's own import of newly mounted cards (model_setup.cpp).
bool isAutomaticImport(const QStringList& args) { return args == QStringList{"run", "--auto"}; }

// What an action does, as the subject of a line: "syncing the backups".
QString work(ModelAction action) {
  QString title = actionTitle(action);
  if (!title.isEmpty()) title[0] = title[0].toLower();
  return title;
}

// The user defaults that carry the line of an action the quit ended to the
// next start: its words, and when it ended (seconds since 1970).
constexpr const char* kQuitEnding = "actionEndedAtQuit";
constexpr const char* kQuitEndingLine = "actionEndedAtQuit/line";
constexpr const char* kQuitEndingAt = "actionEndedAtQuit/at";

}  // namespace

void Model::runAction(ModelAction action, const QStringList& args) {
  if (KeyList::namesNoPhotos(args)) {
    // Deleting "nothing" must never reach the engine.
    setLastResult(QStringLiteral("nothing selected — nothing was changed"), true);
    dropKeyList(args);
    return;
  }
  if (busy_) {
    for (const EngineAction& waiting : queue_) {
      if (waiting.args == args) return;
    }
    queue_.append({action, args});
    setLastResult("Queued: " + actionWord(action) + " (runs when the current operation finishes)", false);
    return;
  }
  setBusy(action, args);
  if (imports(action)) {
    // The card the stopped import read stays not safe until a run judges it
    // (a watched folder is never formatted).
    if (stoppedImport_ && !stoppedImport_->source.isEmpty() && !isWatchedFolder(stoppedImport_->source)) {
      ImportProgress read;
      read.source = stoppedImport_->source;
      cardVerdicts_.note(stoppedImport_->source, progressSourceName(read), stoppedImportLine(*stoppedImport_));
    }
    stoppedImport_.reset();
    withdrawResultVerdict();
  }
  // The user's action replaces the last result; the model's own work does
  // not (its result, when there is one to tell, does).
  if (action != ModelAction::thumbnails && !isAutomaticImport(args)) setLastResult(std::nullopt, false);
  bool pausedCamera = false;
  if (readsCamera(args)) {
    setSettlingCamera(std::nullopt);
    if (cameraWatch_) {
      cameraWatch_->pause();
      pausedCamera = true;
    }
  }
  currentCall_ = gateway_.start({.kind = EngineCallKind::action, .args = args, .outlivesQuit = imports(action)},
                                this, [this, action, pausedCamera](const EngineOutcome& outcome) {
                                  completeAction(action, outcome, pausedCamera);
                                });
  emit busyChanged();  // Stop reaches it now
}

void Model::completeAction(ModelAction action, const EngineOutcome& outcome, bool pausedCamera) {
  const bool automatic = busyArgs_ && isAutomaticImport(*busyArgs_);
  // An import the user stopped, or one a signal or a crash ended, is told as
  // such where it was shown, with the photos the records hold: the engine's
  // own last words would read as if the run went on.
  // How far it got is read from the progress record its engine left (a kill
  // leaves it; a stop reads it as it asks), else the last one polled.
  const std::optional<QString> cause = outcome.started() ? endingCause(*outcome.run) : std::nullopt;
  std::optional<ImportProgress> record = outcome.started() ? recordLeftBy(outcome.run->pid) : std::nullopt;
  if (!record) record = stopRecord_;
  if (imports(action) && (stopping_ || cause)) {
    stoppedImport_ = importBeingStopped(record);
    if (!stopping_) stoppedImport_->cause = *cause;
  }
  // Any other action the engine did not finish is told so, with how far it
  // got by that record, never with the engine's last words or an exit
  // status in place of the cause.
  const bool stopped = stopping_;
  const std::optional<QString> unfinished = endingCause(outcome);
  stopping_ = false;
  stopRecord_.reset();
  const QStringList args = busyArgs_.value_or(QStringList{});
  // The card or folder the run read, should its line call it safe.
  const QString source = importBeingStopped().source;
  // A restore the engine refused because the records in place are sound:
  // the user is asked before they are replaced.
  std::optional<QString> soundRecords;
  if (action == ModelAction::restoreRecords && outcome.started() && outcome.run->status == 1 &&
      !args.contains(QStringLiteral("--replace")) && outcome.run->output.contains(QStringLiteral("with --replace")))
    soundRecords = resultLine(outcome.run->output, outcome.run->status).text;
  setBusy(std::nullopt, std::nullopt);
  currentCall_ = 0;
  dropKeyList(args);
  if (stoppedImport_ && imports(action)) {
    setLastResult(std::nullopt, false);
  } else if (unfinished) {
    // A stop the user asked for names no cause of its own, unless the
    // gateway had to end the engine.
    const std::optional<QString> beyondStop = outcome.started() ? std::nullopt : unfinished;
    setLastResult(unfinishedLine(work(action), stopped ? beyondStop : unfinished, stopped,
                                 record ? howFar(*record) : QString()),
                  true);
  } else if (!outcome.started()) {
    // Stopped and not ending, or out of its deadline: the gateway's words;
    // anything else never started.
    setLastResult(outcome.error.startsWith("the engine") ? outcome.error
                                                         : QStringLiteral("failed to launch the import engine"),
                  true);
  } else if (!(outcome.run->status == 0 && action == ModelAction::thumbnails)) {
    const ResultLine line = resultLine(outcome.run->output, outcome.run->status);
    // The model's own import of a new card that another run (the mount
    // agent's, another session's Quietframe) is importing already: nothing
    // to tell; that run's progress and result are shown.
    const bool otherRunImports = automatic && !line.isError && line.text.contains("another import is already running");
    if (!otherRunImports) setLastResult(line.text, line.isError, line.warning);
    if (!otherRunImports && imports(action) && !source.isEmpty()) {
      ImportProgress read;
      read.source = source;
      cardVerdicts_.noteRunLine(source, progressSourceName(read), line.text);
    }
    if (!otherRunImports && imports(action) && withoutSafeVerdict(line.text))
      resultVerdict_ = ResultVerdict{source, now(), refreshesStarted_};
  }
  if (pausedCamera && cameraWatch_) cameraWatch_->resume();
  refresh();
  if (action == ModelAction::restoreRecords && !soundRecords) QFile::remove(chosenRecords());
  if (action == ModelAction::trustDrive && outcome.started() && outcome.run->status == 0)
    runAction(ModelAction::sync, {"sync"});
  if (action == ModelAction::verifyClearPlan && !lastResultIsError_) loadClearPlan();
  emit actionEnded(action, args, outcome.started() && !outcome.run->crashed && outcome.run->status == 0);
  startNextQueued();
  if (soundRecords) confirmReplaceRecords(args, *soundRecords);
}

void Model::keepQuitEnding(ModelAction action, const std::optional<ImportProgress>& record) {
  defaults_->setValue(kQuitEndingLine, closedLine(work(action), record ? howFar(*record) : QString()));
  defaults_->setValue(kQuitEndingAt, now());
}

void Model::tellQuitEnding() {
  const QString line = defaults_->value(kQuitEndingLine).toString();
  bool timed = false;
  const double at = defaults_->value(kQuitEndingAt).toDouble(&timed);
  // Told once: the start after this one finds nothing.
  defaults_->remove(kQuitEnding);
  if (line.isEmpty()) return;
  // Shown at a later start, maybe days later: when it ended is part of it.
  setLastResult(timed ? line + " · at " + clockTime(at, now()) : line, true);
}

void Model::dropKeyList(const QStringList& args) {
  const auto list = KeyList::handedIn(stateDir_, args);
  if (!list) return;
  for (const EngineAction& waiting : queue_) {
    if (KeyList::handedIn(stateDir_, waiting.args) == list) return;
  }
  QFile::remove(*list);
}

void Model::startNextQueued() {
  // An action refused at its start leaves the model idle: the next one goes.
  while (!busy_ && !queue_.isEmpty()) {
    const EngineAction next = queue_.takeFirst();
    runAction(next.action, next.args);
  }
}

void Model::runQuery(ModelAction action, const QStringList& args, std::function<void(const EngineOutcome&)> done) {
  // With a deadline: a slow or stuck drive must not keep the window busy
  // for ever. While an action runs, the window already shows it busy and
  // the query runs beside it.
  const bool holdsBusy = !busy_;
  if (holdsBusy) setBusy(action, args);
  const EngineCallId id = gateway_.start({.kind = EngineCallKind::query, .args = args}, this,
                                         [this, holdsBusy, done = std::move(done)](const EngineOutcome& outcome) {
                                           if (holdsBusy) {
                                             setBusy(std::nullopt, std::nullopt);
                                             currentCall_ = 0;
                                             stopping_ = false;  // a stop asked of the query
                                             stopRecord_.reset();
                                           }
                                           done(outcome);
                                           if (holdsBusy) startNextQueued();
                                         });
  if (holdsBusy) {
    currentCall_ = id;
    emit busyChanged();  // Stop reaches it now
  }
}

void Model::holdBusy(ModelAction action) { setBusy(action, std::nullopt); }

void Model::releaseBusy() {
  setBusy(std::nullopt, std::nullopt);
  startNextQueued();
}

bool Model::canStop() const {
  if (currentCall_ && gateway_.isRunning(currentCall_)) return true;
  return progress_ && progress_->pid && isFresh(*progress_, now());
}

void Model::stopImport() {
  if (busy_ == ModelAction::cloudSetup) {
    cancelGoogleSignIn();  // told as a cancelled sign-in, not a failure
    return;
  }
  if (currentCall_ && gateway_.isRunning(currentCall_)) {
    // The engine's handler of SIGTERM takes its progress record with it:
    // how far the run got is read now.
    stopRecord_ = recordLeftBy(gateway_.processId(currentCall_));
    gateway_.stop(currentCall_);
    stopping_ = true;
    setLastResult(QStringLiteral("Stopping…"), false);
    return;
  }
  if (!progress_ || !progress_->pid || !isFresh(*progress_, now())) return;
  // The record may outlive its writer and its number may since belong to any
  // process: signal it only while it still runs our engine.
  const qint64 pid = *progress_->pid;
  if (!ProcessIdentity::runsProgram(pid, gateway_.setup().searchPaths)) return;
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  // Another process's run (the mount agent's): no answer comes back here.
  stoppedImport_ = importBeingStopped();
  setLastResult(std::nullopt, false);
}

StoppedImport Model::importBeingStopped(const std::optional<ImportProgress>& left) const {
  StoppedImport stopped;
  // The record its engine left, else the last record of the running action,
  // should the poll have let it go.
  if (const std::optional<ImportProgress>& record = left ? left : progress_ ? progress_ : runProgress_)
    stopped = stoppedImportOf(*record);
  if (stopped.source.isEmpty() && busyArgs_ && busyArgs_->size() == 2 && busyArgs_->first() == "run" &&
      !busyArgs_->at(1).startsWith("--"))
    stopped.source = busyArgs_->at(1);
  return stopped;
}

void Model::noteLeftRecord(const ImportProgress& record) {
  static const QStringList importKinds{"card", "camera", "photos"};
  // The model's own run is told when it ends; one that ends on its own, or
  // by the engine's handler of SIGTERM, takes its record with it.
  if (currentCall_ && gateway_.isRunning(currentCall_)) return;
  if (!record.pid || !importKinds.contains(record.kind.value_or(QString()))) return;
  if (ProcessIdentity::runsProgram(*record.pid, gateway_.setup().searchPaths)) return;  // quiet, not gone
  if (stoppedImport_ && stoppedImport_->source == record.source.value_or(QString())) return;
  stoppedImport_ = stoppedImportOf(record);
  stoppedImport_->cause = QStringLiteral("the engine ended without finishing it");
}

std::optional<ImportProgress> Model::recordLeftBy(qint64 pid) const {
  if (pid <= 0) return std::nullopt;
  QFile file(stateDir_ + "/progress.json");
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  std::optional<ImportProgress> record = decodeDocument<ImportProgress>(file.readAll());
  if (!record || record->pid != pid) return std::nullopt;
  return record;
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

bool Model::runWithKeyList(ModelAction action, const QStringList& args, const QString& option,
                           const QStringList& entries) {
  const auto file = selectionFile(entries);
  if (!file) return false;
  const QStringList full = args + QStringList{option, *file};
  if (KeyList::namesNoPhotos(full)) {
    runAction(action, full);  // refused there, with its message
    return false;
  }
  runAction(action, full);
  return true;
}

}  // namespace qf::app
