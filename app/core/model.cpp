// The model's start-up, its settings and its derived values.
#include "app/core/model.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/core/formatters.h"
#include "app/core/result_line.h"
#include "app/core/source_ids.h"

namespace qf::app {

// The static's initialiser runs once, even when two threads call at the same time, so the
// `loginItem` of a later call is ignored. Nothing here deletes the model; it is meant to last as
// long as the process.
Model& Model::shared(LoginItemControl* loginItem) {
  static Model* model = [loginItem] {
    ModelOptions options;
    options.engine = CLI::setup();
    options.stateDir = CLI::stateDir();
    options.home = QDir::homePath();
    options.userDefaults = std::make_shared<QSettings>();
    options.loginItem = loginItem;
    options.picturesFolder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return new Model(std::move(options));
  }();
  return *model;
}

Model::Model(ModelOptions options, QObject* parent)
    : QObject(parent),
      gateway_(std::move(options.engine), options.deadlines),
      stateDir_(std::move(options.stateDir)),
      home_(std::move(options.home)),
      defaults_(options.userDefaults ? options.userDefaults : std::make_shared<QSettings>()),
      clock_(options.clock ? options.clock : std::function<double()>(nowSeconds)),
      cameraSettleMs_(options.cameraSettleMs),
      loginItem_(options.loginItem),
      prompter_(options.prompter ? options.prompter : makeQtPrompter()),
      desktop_(options.desktop ? options.desktop : systemDesktop()),
      mountRoot_(options.mountRoot.isEmpty() ? mountRoot() : options.mountRoot),
      picturesFolder_(options.picturesFolder),
      mountHolding_(options.mountHolding ? options.mountHolding : systemMountHolding) {
  pool_.setMaxThreadCount(4);
  setupPool_.setMaxThreadCount(1);
  // Looked up ahead of refresh() below, which starts the engine, so the answer describes the state
  // folder as it was found.
  isFreshInstall_ = !QFileInfo::exists(stateDir_ + "/manifest.db");

  // This default is stored, so the key is there from the first start on. The defaults of
  // showInDock and gphotosDone are only assumed until the user changes them.
  if (!defaults_->contains("autoCameraImport")) defaults_->setValue("autoCameraImport", true);
  autoCameraImport_ = defaults_->value("autoCameraImport").toBool();
  showInDock_ = defaults_->value("showInDock", true).toBool();
  // Asked of the login item itself and not of the stored settings, so a change made outside the
  // application is seen at the next start. Without a login item control it is off.
  startAtLogin_ = loginItem_ && loginItem_->isEnabled();
  gphotosDone_ = defaults_->value("gphotosDone", false).toBool();

  // With this setting readingCamera() answers true from the start, with no camera needed.
  if (defaults_->value("forceReading", false).toBool()) settlingCamera_ = QStringLiteral("Canon EOS R10");
  tellQuitEnding();

  // Connected before the first refresh(), so that its end is heard too: a refresh asked for while
  // one runs waits for this signal to start.
  connect(&gateway_, &EngineGateway::callEnded, this, [this](EngineCallKind kind) {
    if (kind == EngineCallKind::refresh) refreshProcessEnded();
  });
  refresh();
  // Without the timers, refresh() and pollProgress() run only when something calls them, which
  // lets a caller decide each step.
  if (options.startTimers) {
    connect(&statusTimer_, &QTimer::timeout, this, &Model::refresh);
    connect(&progressTimer_, &QTimer::timeout, this, &Model::pollProgress);
    statusTimer_.start(15000);
    progressTimer_.start(1000);
  }
  // Only a value stored as a string is taken. The field is set without a signal, as nothing can be
  // connected to the model while it is being constructed.
  const QVariant watchSheet = defaults_->value("watchSheet");
  if (watchSheet.isValid() && watchSheet.typeId() == QMetaType::QString) pendingWatch_ = watchSheet.toString();
}

// Waits for the worker threads in the body, while the model's members still exist. This can take a
// while when a set-up check is waiting for systemctl.
Model::~Model() {
  statusTimer_.stop();
  progressTimer_.stop();
  pool_.waitForDone();
  setupPool_.waitForDone();
}

// --- Settings ----------------------------------------------------------------

void Model::setAutoCameraImport(bool value) {
  autoCameraImport_ = value;
  defaults_->setValue("autoCameraImport", value);
  emit autoCameraImportChanged();
}

void Model::setShowInDock(bool value) {
  // The shell follows it: the window leaves the taskbar while the tray icon
  // is shown.
  showInDock_ = value;
  defaults_->setValue("showInDock", value);
  emit showInDockChanged();
}

void Model::setStartAtLogin(bool value) {
  startAtLogin_ = value;
  emit startAtLoginChanged();
  if (!loginItem_) return;
  QString problem;
  // A failure to switch it on becomes a setup problem that stays listed until it is solved. A
  // failure to switch it off is told on the result line only.
  if (!loginItem_->setEnabled(value, &problem)) {
    setLastResult("login item change failed: " + problem, true);
    if (value) loginItemSetupFailed(problem);
  } else if (loginItemFailure_) {
    // It works now, or the user no longer wants it.
    loginItemFailure_.reset();
    emit setupProblemsChanged();
  }
}

void Model::setGphotosDone(bool value) {
  gphotosDone_ = value;
  defaults_->setValue("gphotosDone", value);
  emit gphotosDoneChanged();
}

void Model::setEngineFlag(bool& field, bool value, const QString& key, void (Model::*changed)()) {
  // The order matters: while syncing_ is set the value comes from the engine, so it is taken
  // without writing it back to "config.json". Otherwise the field changes only once the write has
  // succeeded.
  if (syncing_ || writeConfigKey(key, value)) field = value;
  emit(this->*changed)();
}

void Model::setEjectAfterImport(bool value) {
  setEngineFlag(ejectAfterImport_, value, "eject_after_import", &Model::ejectAfterImportChanged);
}

void Model::setDeleteFromCamera(bool value) {
  setEngineFlag(deleteFromCamera_, value, "delete_from_camera_after_import", &Model::deleteFromCameraChanged);
}

void Model::setDeleteFromCard(bool value) {
  setEngineFlag(deleteFromCard_, value, "delete_from_card_after_import", &Model::deleteFromCardChanged);
}

void Model::setRequiredCopies(qint64 value) {
  // The same rule as setEngineFlag(), written out because this setting is a number.
  if (syncing_ || writeConfig([value](QJsonObject& settings) { settings["required_copies"] = value; })) {
    requiredCopies_ = value;
  }
  emit requiredCopiesChanged();
}

void Model::setPendingWatch(const std::optional<QString>& folder) {
  pendingWatch_ = folder;
  emit pendingWatchChanged();
}

void Model::setCardClearTarget(const std::optional<CardClearTarget>& target) {
  cardClearTarget_ = target;
  emit cardClearTargetChanged();
}

void Model::setCardPickerTarget(const std::optional<CardClearTarget>& target) {
  cardPickerTarget_ = target;
  emit cardPickerTargetChanged();
}

void Model::setImportTagsTarget(const std::optional<AlbumEditTarget>& target) {
  importTagsTarget_ = target;
  emit importTagsTargetChanged();
}

bool Model::writeConfig(const ConfigChange& change) {
  QString problem;
  // The qualified name calls the free function; a bare writeConfig would mean this method. Every
  // answer but `written` counts as a failure.
  if (qf::app::writeConfig(stateDir_, change, &problem) == ConfigWrite::written) return true;
  setLastResult("Setting not saved: " + problem, true);
  return false;
}

bool Model::writeConfigKey(const QString& key, bool value) {
  return writeConfig([&](QJsonObject& settings) { settings[key] = value; });
}

// --- Small setters -------------------------------------------------------------

void Model::setLastResult(const std::optional<QString>& text, bool isError, const QString& warning) {
  // A new line does not inherit the old line's verdict. Code that wants the new line to carry one
  // must set resultVerdict_ after this call.
  resultVerdict_.reset();
  lastResult_ = text;
  lastResultIsError_ = isError;
  lastResultWarning_ = text ? warning : QString();
  emit lastResultChanged();
}

void Model::setBusy(const std::optional<ModelAction>& action, const std::optional<QStringList>& args) {
  // Only the step from idle to busy restarts the times. A change of action or arguments while busy
  // keeps the start and the last sign of progress.
  if (action && !busy_) {
    busySince_ = now();
    lastSign_ = busySince_;
    runProgress_.reset();
  }
  busy_ = action;
  busyArgs_ = args;
  emit busyChanged();
  // When the action ends, this clears the quiet state at once instead of at a later check.
  updateQuiet();
}

void Model::setSettlingCamera(const std::optional<QString>& name) {
  if (settlingCamera_ == name) return;
  settlingCamera_ = name;
  emit settlingCameraChanged();
}

void Model::setProblem(const std::optional<EngineProblem>& problem) {
  if (problem_ == problem) return;
  problem_ = problem;
  // error_ is the text of problem_, so the two are set together.
  error_ = problem ? std::optional<QString>(problem->text) : std::nullopt;
  emit errorChanged();
}

void Model::setEngineMessages(const QStringList& lines) {
  if (engineMessages_ == lines) return;
  engineMessages_ = lines;
  emit errorChanged();
}

// --- Derived values --------------------------------------------------------------

bool Model::readingCamera() const {
  // Three signs, any of which is enough: a camera still settling, a camera command of this
  // model's, or a progress record, which may also come from a run the model did not start.
  if (settlingCamera_) return true;
  if (busyArgs_ && !busyArgs_->isEmpty() &&
      (busyArgs_->first() == "camera" || busyArgs_->first() == "trust-camera")) {
    return true;
  }
  return progress_ && progress_->kind && (*progress_->kind == "camera" || *progress_->kind == "photos");
}

bool Model::isReading(const QString& camera) const {
  // Only a settling camera is known by name. While "A" settles, "B" is not being read; once the
  // settling name is gone and a camera command runs, the answer is true for whichever camera is
  // asked about.
  return readingCamera() && (!settlingCamera_ || *settlingCamera_ == camera);
}

// Wider than importing(): here any running action or progress record counts, whether or not it
// imports.
bool Model::importActive() const { return busy_ || progress_ || (status_ && status_->importing); }

QList<DeviceRow> Model::deviceRows() const {
  return qf::app::deviceRows(status_ ? &*status_ : nullptr, connectedCameras_, blockedCameras_, cardChecks());
}

CardChecks Model::cardChecks() const {
  CardChecks checks;
  checks.now = now();
  checks.found = foundCards_;
  for (const FoundCard& card : foundCards_) {
    const CardMount mount = cardMounts_.value(card.path);
    // Compares counted mount changes, not times. A status asked for at change 3 cannot know a card
    // mounted at change 4, so that card goes into mountedSince. Without a status every found card
    // does.
    if (!status_ || mount.seq > statusSeq_) checks.mountedSince.insert(card.path, mount.at);
    // Change 0 stands for the first reading, when the mounting itself was not seen, so no mount
    // time is passed on.
    if (mount.seq > 0) checks.mountedAt.insert(card.path, mount.at);
  }
  checks.mountsChangedSince = status_ && mountSeq_ > statusSeq_;
  checks.statusAt = statusAt_;
  checks.answering = !problem_;
  checks.stopped = stoppedImport_;
  return checks;
}

std::optional<double> Model::quietSince() const {
  // Exactly 300 seconds without a sign already count as quiet.
  if (!busy_ || now() - lastSign_ < kQuietSeconds) return std::nullopt;
  return lastSign_;
}

void Model::updateQuiet() {
  const std::optional<double> since = quietSince();
  // Counts whole minutes from the last sign: 299 seconds give -1, 300 give 5, 359 still 5 and 360
  // give 6. The signal therefore goes out when the number changes, not at every call.
  const int minutes = since ? int((now() - *since) / 60) : -1;
  if (minutes == quietMinutes_) return;
  quietMinutes_ = minutes;
  emit quietChanged();
}

QList<TrustedRow> Model::trustedRows() const {
  QList<TrustedRow> rows = qf::app::trustedRows(status_ ? &*status_ : nullptr);
  const QList<OutstandingVerdict> away = cardsNotSafeAway();
  for (TrustedRow& row : rows) {
    for (const OutstandingVerdict& verdict : away) {
      // Verdicts are matched to rows by name, and the kind is checked as well so that a camera
      // with the same name keeps its own caption.
      if (row.kind == QStringLiteral("card") && row.name == verdict.name) row.caption = verdict.words;
    }
  }
  return rows;
}

QList<OutstandingVerdict> Model::cardsNotSafeAway() const {
  QList<OutstandingVerdict> away = cardVerdicts_.away(status_ ? &*status_ : nullptr);
  // The stopped import's card is left out because healthState() and lastRunLine() already tell of
  // it.
  if (stoppedImport_) away.removeIf([&](const OutstandingVerdict& v) { return v.path == stoppedImport_->source; });
  return away;
}

bool Model::isWatchedFolder(const QString& path) const {
  if (!status_) return false;
  // Held in a local list so that begin() and end() below belong to the same object.
  const QList<FolderSourceStatus> folders = status_->folders.value_or(QList<FolderSourceStatus>{});
  return std::any_of(folders.begin(), folders.end(), [&](const FolderSourceStatus& folder) {
    // With the home folder "/home/u", a listed "~/Pictures/" matches "/home/u/Pictures". A folder
    // inside a watched one does not match.
    return QDir::cleanPath(SourceIds::expandTilde(folder.path, home_)) == QDir::cleanPath(path);
  });
}

QString Model::progressSourceName(const ImportProgress& progress) const {
  return qf::app::progressSourceName(progress, status_ ? &*status_ : nullptr, home_);
}

bool Model::importing() const {
  static const QStringList importKinds{"card", "camera", "photos"};
  static const QList<ModelAction> importActions{ModelAction::import, ModelAction::camera, ModelAction::photos,
                                                ModelAction::trustCamera};
  // A record without a kind reads as an empty string, which is none of the import kinds.
  if (progress_ && importKinds.contains(progress_->kind.value_or(QString()))) return true;
  if (status_ && status_->importing) return true;
  return busy_ && importActions.contains(*busy_);
}

HealthState Model::healthState() const {
  // A status the engine no longer answers for is not shown as the truth.
  if (problem_ && (!status_ || notAnswering_)) return {"xmark.octagon.fill", HealthColour::red, problem_->headline};
  const HealthState state = qf::app::healthState(status_ ? &*status_ : nullptr, importing());
  // What would say all is protected says first that a card is not.
  const auto shortfall = policyShortfall(status_ ? &*status_ : nullptr);
  // A policy shortfall counts here as well, so a card at risk replaces its title too. States with
  // anything else to say keep their place.
  const bool allProtected =
      state.colour == HealthColour::green || (shortfall && state.title == policyShortfallTitle(*shortfall));
  // Comes before the cards that are away, so when both apply the import that ended early is the
  // one shown.
  if (stoppedImport_ && allProtected) {
    return {"sdcard", HealthColour::orange,
            stoppedImport_->cause.isEmpty() ? "Import stopped — not safe to format"
                                            : "Import ended early — not safe to format"};
  }
  if (const QList<OutstandingVerdict> away = cardsNotSafeAway(); !away.isEmpty() && allProtected)
    return {"sdcard", HealthColour::orange, "Do not format " + away.first().name};
  return state;
}

QString Model::logFileShown() const {
  // The added slash keeps a neighbour out: with the home folder "/home/u", a path under
  // "/home/user" is shown in full. mid() keeps the slash, giving "~/…".
  const QString log = logFile();
  if (!home_.isEmpty() && log.startsWith(home_ + "/")) return "~" + log.mid(home_.size());
  return log;
}

std::optional<double> Model::lastKnownSince() const {
  if (!problem_ || !status_ || !statusAt_) return std::nullopt;
  return statusAt_;
}

DriveSight Model::driveSight(const MirrorStatus& drive) const {
  DriveSight sight;
  sight.lastKnownSince = lastKnownSince();
  // While the engine answers, its own word on the drive stands and the mount table is not
  // consulted.
  if (!sight.lastKnownSince || !drive.connected || !drive.path) return sight;
  const auto then = driveMounts_.find(*drive.path);
  // Once a drive is unmounted, its path belongs to the file system beneath, so an answer different
  // from the recorded one is the sign. A drive without a record is not called unmounted.
  sight.unmounted = then != driveMounts_.end() && mountHolding_(*drive.path) != *then;
  return sight;
}

QString Model::healthDetail() const {
  const QString detail = qf::app::healthDetail(status_ ? &*status_ : nullptr, now());
  const std::optional<double> since = lastKnownSince();
  if (!since || detail.isEmpty()) return detail;
  return "last known at " + clockTime(*since, now()) + ": " + detail;
}

std::optional<QString> Model::lastRunLine() const {
  if (stoppedImport_) return stoppedImportLine(*stoppedImport_);
  return qf::app::lastRunLine(status_ ? &*status_ : nullptr, now());
}

std::optional<QString> Model::lastResult() const {
  // Must match the wording of the result line to the letter, separator included; otherwise the
  // line is returned as it is.
  static const QString thisCard = QStringLiteral(" · Safe to format this card");
  if (!lastResult_ || !resultVerdict_ || resultVerdict_->source.isEmpty() || !lastResult_->contains(thisCard))
    return lastResult_;
  // Named while another card is connected, or another card's verdict is
  // not safe: "this card" would be either.
  qsizetype cards = 0;
  // Adds 1 for each row whose id marks it as a card.
  for (const DeviceRow& row : deviceRows()) cards += row.id.startsWith("card-");
  const bool otherNotSafe = std::any_of(cardVerdicts_.all().begin(), cardVerdicts_.all().end(),
                                        [&](const OutstandingVerdict& v) { return v.path != resultVerdict_->source; });
  // One card, and no bad verdict on another: "this card" can mean only one.
  if (cards < 2 && !otherNotSafe) return lastResult_;
  // An otherwise empty record, made only to carry the source to progressSourceName(). The
  // replacement works on a copy, so the stored line reads "this card" again once the other card is
  // out of the way.
  ImportProgress read;
  read.source = resultVerdict_->source;
  return QString(*lastResult_).replace(thisCard, " · Safe to format " + progressSourceName(read));
}

void Model::withdrawResultVerdict() {
  if (!resultVerdict_ || !lastResult_) return;
  const std::optional<QString> bare = withoutSafeVerdict(*lastResult_);
  // Read first, because setLastResult() resets resultVerdict_.
  const double at = resultVerdict_->at;
  // When the line holds no safe verdict to take out, its text stays as it is and only the stored
  // verdict goes.
  if (bare) setLastResult(*bare + " · at " + clockTime(at, now()), lastResultIsError_, lastResultWarning_);
  resultVerdict_.reset();
}

bool Model::rowsKeepResultVerdict() const {
  if (!resultVerdict_) return true;
  const QString& source = resultVerdict_->source;
  bool listed = false;
  for (const DeviceRow& row : deviceRows()) {
    // Skips rows that are not cards and, when the run named a source, the rows of other cards.
    if (!row.id.startsWith("card-") || (!source.isEmpty() && row.id != "card-" + source)) continue;
    if (rowSaysSafe(row)) return true;
    listed = true;
  }
  // A card that is no longer listed does not contradict the line, so the verdict stays. It falls
  // only when a matching row is there and none of them says safe.
  return !listed;
}

qint64 Model::eligibleDestinationCount() const {
  return qf::app::eligibleDestinationCount(status_ ? &*status_ : nullptr);
}

// --- Watchers ---------------------------------------------------------------------

void Model::setFolderWatch(FolderWatchControl* watch) { folderWatch_ = watch; }

// Kept as a bare pointer that ~Model does not delete, so the caller must keep the watch alive.
void Model::setCameraWatch(CameraWatchControl* watch) { cameraWatch_ = watch; }

void Model::camerasChanged(const QStringList& names) {
  connectedCameras_ = names;
  emit connectedCamerasChanged();
}

void Model::blockedCamerasReported(const QList<BlockedCamera>& cameras) {
  // An unchanged report sends no signal, which spares the views a redraw.
  if (cameras == blockedCameras_) return;
  blockedCameras_ = cameras;
  emit blockedCamerasChanged();
}

void Model::watchedFolderChanged() {
  // Set before the action starts, so that the action's own result can replace it.
  setLastResult(QStringLiteral("watched folder changed — importing…"), false);
  // While another action runs this is queued, and a "run" equal to one already waiting is dropped,
  // so a burst of folder changes does not pile up imports.
  runAction(ModelAction::import, {"run"});
}

}  // namespace qf::app
