// Model: the one observable object the window, its pages and the menu draw
// from, and through which they change the system. It holds the engine's state
// as the application sees it (the last status document, the live progress
// record, the running action, the queue of waiting actions and the result
// line), the application's own settings, copies of four engine settings, and
// the engine gateway through which the whole application runs its engine.
//
// Every member is used on the thread that owns the model (the main thread).
// The refresh, the actions, the queries and the Google sign-in are calls of
// the gateway, driven by the event loop; so are the runs the pages make
// themselves (gateway()). At most one "status" runs at a time: a refresh
// asked for meanwhile marks the status stale and runs when that one ends.
// Actions and queries never wait behind a refresh. Each property has a
// change signal.
#pragma once

#include <QDate>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/action_targets.h"
#include "app/core/blocked_camera.h"
#include "app/core/card_verdicts.h"
#include "app/core/config_writer.h"
#include "app/core/device_rows.h"
#include "app/core/engine_json.h"
#include "app/core/engine_problem.h"
#include "app/core/engine_gateway.h"
#include "app/core/health_text.h"
#include "app/core/model_action.h"
#include "app/core/mounts.h"
#include "app/core/prompter.h"
#include "app/core/setup_check.h"
#include "app/core/status.h"
#include "app/core/watcher_controls.h"
#include "app/core/desktop.h"

namespace qf::app {

// What a model is built on; Model::shared() uses the process-wide runner.
struct ModelOptions {
  EngineSetup engine;
  QString stateDir;
  QString home;                             // a folder path's leading "~" stands for it
  std::shared_ptr<QSettings> userDefaults;  // the application's own settings
  std::function<double()> clock;            // seconds since 1970; default: the system clock
  bool startTimers = true;                  // refresh every 15 s, poll progress every 1 s
  int cameraSettleMs = 2000;
  LoginItemControl* loginItem = nullptr;
  std::shared_ptr<Prompter> prompter;  // alerts and choosers; default: Qt dialogs
  std::shared_ptr<Desktop> desktop;    // open and reveal; default: the session's desktop
  QString mountRoot;                   // where drive and card choosers start; default: mountRoot()
  QString picturesFolder;              // where the library-move chooser starts; empty: nowhere
  EngineDeadlines deadlines;           // how long a refresh and a query may take
  // The file system that holds a folder; default: the system's mount table.
  std::function<std::optional<Mount>(const QString&)> mountHolding;
};

// A part of the application's own set-up for the user that does not work:
// what the user loses, why (the system's words) and what to do about it.
struct SetupProblem {
  QString title;
  QString reason;
  QString remedy;
  bool operator==(const SetupProblem&) const = default;
};

// A waiting or running engine action.
struct EngineAction {
  ModelAction action;
  QStringList args;
};

class Model : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString busy READ busyText NOTIFY busyChanged)
  Q_PROPERTY(QString lastResult READ lastResultText NOTIFY lastResultChanged)
  Q_PROPERTY(bool lastResultIsError READ lastResultIsError NOTIFY lastResultChanged)
  Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
  Q_PROPERTY(
      bool autoCameraImport READ autoCameraImport WRITE setAutoCameraImport NOTIFY autoCameraImportChanged)
  Q_PROPERTY(bool showInDock READ showInDock WRITE setShowInDock NOTIFY showInDockChanged)
  Q_PROPERTY(bool startAtLogin READ startAtLogin WRITE setStartAtLogin NOTIFY startAtLoginChanged)
  Q_PROPERTY(
      bool ejectAfterImport READ ejectAfterImport WRITE setEjectAfterImport NOTIFY ejectAfterImportChanged)
  Q_PROPERTY(
      bool deleteFromCamera READ deleteFromCamera WRITE setDeleteFromCamera NOTIFY deleteFromCameraChanged)
  Q_PROPERTY(bool deleteFromCard READ deleteFromCard WRITE setDeleteFromCard NOTIFY deleteFromCardChanged)
  Q_PROPERTY(qint64 requiredCopies READ requiredCopies WRITE setRequiredCopies NOTIFY requiredCopiesChanged)
  Q_PROPERTY(bool gphotosDone READ gphotosDone WRITE setGphotosDone NOTIFY gphotosDoneChanged)
  Q_PROPERTY(QStringList connectedCameras READ connectedCameras NOTIFY connectedCamerasChanged)

 public:
  // The application's model, created on first use with the process-wide
  // runner, state directory and user defaults; `loginItem` is used by the
  // call that creates it.
  static Model& shared(LoginItemControl* loginItem = nullptr);

  explicit Model(ModelOptions options, QObject* parent = nullptr);
  ~Model() override;

  // --- State ---------------------------------------------------------------
  const std::optional<Status>& status() const { return status_; }
  const std::optional<ModelAction>& busy() const { return busy_; }
  const std::optional<QStringList>& busyArgs() const { return busyArgs_; }
  const std::optional<QString>& settlingCamera() const { return settlingCamera_; }
  // When the running action started, and whether it has shown no sign of
  // progress (its engine's progress record changing) for kQuietSeconds: it
  // may be stuck.
  std::optional<double> busySince() const { return busy_ ? std::optional<double>(busySince_) : std::nullopt; }
  static constexpr double kQuietSeconds = 300;
  std::optional<double> quietSince() const;
  // Whether Stop can reach the running action (an engine run of the model's,
  // or the fresh progress record of one that runs now).
  bool canStop() const;
  // The result line. An import's line that calls its card (or folder) safe
  // holds only while it is the newest word on that card: its verdict is
  // dropped, the line kept with its time, as soon as the card is mounted
  // again, an import starts, or a status asked for after the line fails
  // (the engine does not answer) or leaves the card's row without "safe to
  // format". A status asked for before the line came withdraws nothing.
  // While more than one card is connected, its "Safe to format this card"
  // names the card.
  std::optional<QString> lastResult() const;
  bool lastResultIsError() const { return lastResultIsError_; }
  // The warnings of the action's output (a side step's, such as the records
  // copy), told beside its result line; empty when there were none.
  const QString& lastResultWarning() const { return lastResultWarning_; }
  // The model's clock: seconds since 1970.
  double now() const { return clock_(); }
  // Why the last status refresh gave no status: its cause and a remedy;
  // nothing after one that succeeded.
  const std::optional<QString>& error() const { return error_; }
  // The same with its headline.
  const std::optional<EngineProblem>& problem() const { return problem_; }
  // Whether the last status refresh ran out of its deadline: the engine
  // does not answer (told until a refresh ends on its own).
  bool engineNotAnswering() const { return notAnswering_; }
  // What the engine wrote on standard error during the last status refresh.
  const QStringList& engineMessages() const { return engineMessages_; }
  const std::optional<ImportProgress>& progress() const { return progress_; }
  const QStringList& connectedCameras() const { return connectedCameras_; }
  const QList<BlockedCamera>& blockedCameras() const { return blockedCameras_; }
  const QHash<QString, QImage>& thumbnails() const { return thumbnails_; }
  const std::optional<QString>& pendingWatch() const { return pendingWatch_; }
  const std::optional<ClearPlan>& pendingClear() const { return pendingClear_; }
  const std::optional<CardClearTarget>& cardClearTarget() const { return cardClearTarget_; }
  const std::optional<CardClearTarget>& cardPickerTarget() const { return cardPickerTarget_; }
  const std::optional<AlbumEditTarget>& importTagsTarget() const { return importTagsTarget_; }
  bool signInCancelled() const { return signInCancelled_; }
  const QList<EngineAction>& actionQueue() const { return queue_; }
  // The cards the application sees mounted itself.
  const QList<FoundCard>& foundCards() const { return foundCards_; }
  // How current the status in hand is for those cards.
  CardChecks cardChecks() const;
  bool isFreshInstall() const { return isFreshInstall_; }
  const QString& stateDir() const { return stateDir_; }
  // The engine's log, "quietframe.log" in the state folder, where each run
  // writes its lines and errors; and its path as the window names it, the
  // home folder as "~".
  QString logFile() const { return stateDir_ + "/quietframe.log"; }
  QString logFileShown() const;
  // The one way to the engine, for the runs the pages make themselves.
  EngineGateway& gateway() { return gateway_; }

  bool autoCameraImport() const { return autoCameraImport_; }
  bool showInDock() const { return showInDock_; }
  bool startAtLogin() const { return startAtLogin_; }
  bool ejectAfterImport() const { return ejectAfterImport_; }
  bool deleteFromCamera() const { return deleteFromCamera_; }
  bool deleteFromCard() const { return deleteFromCard_; }
  qint64 requiredCopies() const { return requiredCopies_; }
  bool gphotosDone() const { return gphotosDone_; }

  // Settings; each change is stored at once (the four engine settings in
  // "config.json", unless a refresh is copying the engine's values in). An
  // engine setting that cannot be written keeps its value, is announced as
  // changed all the same (so a control that flipped itself flips back), and
  // the result line says why.
  void setAutoCameraImport(bool value);
  void setShowInDock(bool value);
  void setStartAtLogin(bool value);
  void setEjectAfterImport(bool value);
  void setDeleteFromCamera(bool value);
  void setDeleteFromCard(bool value);
  void setRequiredCopies(qint64 value);
  void setGphotosDone(bool value);
  void setPendingWatch(const std::optional<QString>& folder);
  void setCardClearTarget(const std::optional<CardClearTarget>& target);
  void setCardPickerTarget(const std::optional<CardClearTarget>& target);
  void setImportTagsTarget(const std::optional<AlbumEditTarget>& target);

  // --- Derived values (computed on every read) ------------------------------
  bool readingCamera() const;
  bool isReading(const QString& camera) const;
  bool importActive() const;
  // Whether photos are being imported: the progress record is an import's,
  // the status says so, or the action running imports.
  bool importing() const;
  QList<DeviceRow> deviceRows() const;
  QList<TrustedRow> trustedRows() const;
  // The name the user knows `progress`'s source by (a card's, a folder's).
  QString progressSourceName(const ImportProgress& progress) const;
  // The status document's health; without one, the engine's problem when
  // there is one.
  HealthState healthState() const;
  // While the engine does not answer (or fails), when the status in hand
  // was asked for: what it says is the last known, not now's.
  std::optional<double> lastKnownSince() const;
  // How a backup drive of the status in hand stands now, as far as the
  // application can see (its own mount table).
  DriveSight driveSight(const MirrorStatus& drive) const;
  // While the engine does not answer, marked as the last known figures.
  QString healthDetail() const;
  // The last run's line; after an import that ended early (stopped, or
  // ended by a signal or a crash), that it did and how far it got.
  std::optional<QString> lastRunLine() const;
  // The import that ended early, until another import starts.
  const std::optional<StoppedImport>& stoppedImport() const { return stoppedImport_; }
  // The cards not connected now whose last verdict is NOT safe to format,
  // while no later run judged them (but the one the stopped import tells).
  QList<OutstandingVerdict> cardsNotSafeAway() const;
  // Whether `path` is a folder the status lists as watched.
  bool isWatchedFolder(const QString& path) const;
  qint64 eligibleDestinationCount() const;
  // The staging ("pass-through") state of the status document.
  bool stagingActive() const;
  bool keepsLibrary() const;
  bool canTurnOffLibrary() const;
  qint64 photosOnlyOnBackups() const;
  // The Google Photos album names the engine knows ("cloud"."albums").
  QStringList albumRegistry() const;

  // --- Status refresh and progress ------------------------------------------
  // Runs "status"; the result is applied when it ends. While one runs, the
  // status is marked stale and the next starts when that one ends.
  void refresh();
  // A refresh that starts after this call, then `done` (not once `receiver`
  // is gone), whether or not the status could be read.
  void refreshThen(QObject* receiver, std::function<void()> done);
  // For the application's quit: stops the timers and ends the refreshes,
  // queries and actions still running; an import runs on. An action it ends
  // is told at the next start: its line ("syncing the backups was stopped
  // (the application closed): 65 of 500 files copied to “qf”", by the
  // progress record its engine left) is kept in the user defaults, at once,
  // and the next model over them shows it once on the result line, with the
  // time it ended, until the next action's line replaces it. Nothing is kept
  // when no action was ended.
  void quit();
  // Reads "progress.json" once.
  void pollProgress();

  // --- Actions ---------------------------------------------------------------
  // Runs `args` as the engine action `action`, or queues it while another
  // runs (an argument list equal to a queued one is dropped).
  void runAction(ModelAction action, const QStringList& args);
  // Marks the model busy with `action` without an engine run of its own;
  // releaseBusy() ends it and starts the next queued action.
  void holdBusy(ModelAction action);
  void releaseBusy();
  // Stops the running action or query, or the engine run that the progress
  // record names when that process is our engine and the record is fresh.
  void stopImport();
  // Reads the prepared clear plan into pendingClear.
  void loadClearPlan();

  // --- Sources and cameras (model_source_actions.cpp) -------------------------
  // A folder chooser; a folder that is, holds or lies in the archive, a
  // backup drive or the state directory is refused, else pendingWatch is set.
  void watchFolder();
  // Adds the folder (`folder` is its path) to "folders" with a unique id and
  // imports it once; an album that starts with "-" or holds a control
  // character is refused.
  void confirmWatchFolder(const QString& folder, bool useImportDate, const std::optional<QString>& album);
  void unwatchFolder(const QString& id);
  // A folder chooser; imports the chosen folder once unless it holds our
  // own copies.
  void importFolder();
  void setPhotosLibraryEnabled(bool on);
  // The Google Photos album of a trusted card (by UUID or name) or camera.
  std::optional<QString> cardAlbum(const QString& key) const;
  std::optional<QString> cameraAlbum(const QString& model) const;
  // A camera's own delete-after-import choice in "cameras.json"; nothing
  // means it follows the engine setting.
  std::optional<bool> cameraDeleteOverride(const QString& model) const;
  void setCameraDeleteOverride(const QString& model, std::optional<bool> value);

  // --- Verify and clear (model_clear_actions.cpp) -----------------------------
  // Prepares a clear of the card at `cardPath`, or of the connected camera,
  // keeping files from `before` on. Refused while a plan is shown, prepared
  // or being carried out.
  void startClear(const std::optional<QString>& cardPath, const std::optional<QDate>& before);
  void verifyClearCamera(const std::optional<QDate>& before);
  // Carries out the plan shown in pendingClear, after checking that the plan
  // on disk is still that one.
  void confirmClearDelete();
  void cancelClearDelete();

  // --- Library mode and moving it (model_library_actions.cpp) -----------------
  void setKeepLibrary(bool on);
  void offerCopyBack();
  void confirmReleaseLeftBehind();
  // Moves the library to `finishing`, or asks for a folder, checks it with the
  // engine and asks for confirmation.
  void moveLibrary(const std::optional<QString>& finishing = std::nullopt);
  void openArchive();
  void reveal(const QString& path);

  // --- Records (model_records_actions.cpp) ------------------------------------
  // Where a records snapshot chosen by hand is copied before it is restored.
  QString chosenRecords() const;
  void restoreRecords();
  void confirmRestoreRecords(qint64 current, const QList<RecordsCopy>& copies);
  void chooseRecordsLocation(qint64 current);
  void backUpRecords();
  void acceptRecords();

  // --- Backup drives and Google Photos (model_destination_actions.cpp) --------
  // Adds the chosen folder to "mirrors" and takes it as that drive
  // (trust-drive) while the user has it in hand; a sync follows.
  void addBackupDrive();
  // Asks first, then takes the folder now at the drive's path as that drive
  // again (trust-drive): for a drive whose identity was lost.
  void takeBackDrive(const QString& id);
  // Asks first, naming the protection policy that results, then removes the
  // drive from "mirrors".
  void removeMirror(const QString& id);
  // Runs the engine's Google sign-in as an action the user can cancel; the
  // credentials go on its standard input only.
  void setupGooglePhotos(const QString& clientId, const QString& clientSecret);
  void cancelGoogleSignIn();
  void addAlbumToRegistry(const QString& name);
  void removeAlbumFromRegistry(const QString& name);
  void openGooglePhotos();

  // --- Settings file and key lists -------------------------------------------
  // Read-change-write of "config.json". A change that cannot be written (the
  // file is there but unreadable, or the write fails) leaves the file as it
  // was, puts the reason and a remedy on the result line as an error, and
  // answers false.
  bool writeConfig(const ConfigChange& change);
  bool writeConfigKey(const QString& key, bool value);
  // A new key-list file holding `entries`, or nothing.
  std::optional<QString> selectionFile(const QStringList& entries);
  // Writes `entries` to a key list and runs `args` + option + its path. A
  // command that deletes photos is refused when `entries` is empty. False
  // when no action was started or queued.
  bool runWithKeyList(ModelAction action, const QStringList& args, const QString& option,
                      const QStringList& entries);

  // --- Watchers ------------------------------------------------------------
  void setFolderWatch(FolderWatchControl* watch);
  void setCameraWatch(CameraWatchControl* watch);
  void camerasChanged(const QStringList& names);
  void blockedCamerasReported(const QList<BlockedCamera>& cameras);
  void cameraArrived(const QString& name);
  void watchedFolderChanged();

  // --- The application's own set-up (model_setup.cpp) ------------------------
  // Sets up the mount agent with `ensure` now and again at every
  // retrySetup(), each time on a thread of its own (it may wait for
  // systemctl); the result is taken in on the model's thread. While the
  // agent is not working, the model does what it would: each card newly
  // found mounted (and those found at the start) makes one "run --auto",
  // without waiting for a status; a card counts as new again once it was
  // seen unmounted.
  void setMountAgent(std::function<SetupCheck()> ensure);
  bool mountAgentWorking() const { return agent_.working; }
  // Whether the set-up of the mount agent is being checked now (it may wait
  // for systemctl's deadline).
  bool checkingSetup() const { return agentChecking_; }
  // Whether the mount agent works; nothing before its first check ends.
  std::optional<bool> mountAgentWorks() const {
    return agentChecked_ ? std::optional<bool>(agent_.working) : std::nullopt;
  }
  // The login item's set-up at start failed for this reason.
  void loginItemSetupFailed(const QString& reason);
  // What of the set-up does not work: the mount agent's problem first, then
  // the login item's. Each stays until a retry or a change makes it work.
  // setupProblemsChanged also tells when a check starts and ends.
  QList<SetupProblem> setupProblems() const;
  // Tries again each part that failed ("Try Again").
  void retrySetup();
  // A volume was mounted or unmounted: the status is asked for at once.
  void mountsChanged();
  // The cards mounted now, as the application found them (cardsFound); the
  // first call gives those mounted before it looked.
  void cardsFound(const QList<FoundCard>& cards);

  // Sets the result line (the model's own messages), with the warnings told
  // beside it.
  void setLastResult(const std::optional<QString>& text, bool isError, const QString& warning = {});

 signals:
  void statusChanged();
  void busyChanged();
  void settlingCameraChanged();
  void lastResultChanged();
  // The system's mount table changed: what the application sees of drives
  // and cards by itself may have.
  void mountTableChanged();
  // The error or the engine's messages changed.
  void errorChanged();
  void progressChanged();
  void connectedCamerasChanged();
  void blockedCamerasChanged();
  void thumbnailsChanged();
  void autoCameraImportChanged();
  void showInDockChanged();
  void startAtLoginChanged();
  void ejectAfterImportChanged();
  void deleteFromCameraChanged();
  void deleteFromCardChanged();
  void requiredCopiesChanged();
  void gphotosDoneChanged();
  void pendingWatchChanged();
  void pendingClearChanged();
  void cardClearTargetChanged();
  void cardPickerTargetChanged();
  void importTagsTargetChanged();
  void setupProblemsChanged();
  void foundCardsChanged();
  // The running action has been quiet for another whole minute past
  // kQuietSeconds (or is quiet no more).
  void quietChanged();
  // A refresh ended (applied or failed).
  void refreshEnded();
  // An action's completion ran: its arguments, and whether its engine run
  // ended on its own with status 0 (the engine says it was done).
  void actionEnded(qf::app::ModelAction action, const QStringList& args, bool succeeded);

 private:
  QString busyText() const { return busy_ ? actionWord(*busy_) : QString(); }
  QString lastResultText() const { return lastResult().value_or(QString()); }
  QString errorText() const { return error_.value_or(QString()); }

  // `seq` and `at`: the mount changes seen and the time when that refresh
  // was asked for; `number` counts the refreshes started.
  void applyRefresh(const EngineOutcome& outcome, quint64 seq, double at, quint64 number);
  // Drops the verdict from the result line, keeping the line with its time.
  void withdrawResultVerdict();
  // Whether the rows still call the result line's card safe: its row (any
  // card's when the run named none) says so, or no such row is listed.
  bool rowsKeepResultVerdict() const;
  // A run of another process's whose progress record was left by its
  // writer, gone now: it ended by a signal or a crash.
  void noteLeftRecord(const ImportProgress& record);
  // A "status" process is gone: the next refresh starts when one is due.
  void refreshProcessEnded();
  void completeAction(ModelAction action, const EngineOutcome& outcome, bool pausedCamera);
  // Keeps in the user defaults the line of `action`, which the quit ended,
  // with how far `record` says it got (model_actions.cpp).
  void keepQuitEnding(ModelAction action, const std::optional<ImportProgress>& record);
  // At the start: the line a quit kept, taken out of the user defaults and
  // put on the result line.
  void tellQuitEnding();
  void startNextQueued();
  // Removes the key list `args` handed the engine (KeyList::handedIn) unless
  // a queued action names it too.
  void dropKeyList(const QStringList& args);
  void setBusy(const std::optional<ModelAction>& action, const std::optional<QStringList>& args);
  // The running import as Stop leaves it: its source and how far it got,
  // by the record `left` its engine left when there is one.
  StoppedImport importBeingStopped(const std::optional<ImportProgress>& left = std::nullopt) const;
  // The progress record in the state directory when process `pid` wrote it.
  std::optional<ImportProgress> recordLeftBy(qint64 pid) const;
  void setSettlingCamera(const std::optional<QString>& name);
  void setProblem(const std::optional<EngineProblem>& problem);
  void setEngineMessages(const QStringList& lines);
  // Runs the read-only query `args` with the query deadline; `done` gets
  // the outcome. While no action runs, the model is busy with `action`
  // until just before `done`.
  void runQuery(ModelAction action, const QStringList& args, std::function<void(const EngineOutcome&)> done);
  // Sets a boolean engine setting through `key`, or announces it unchanged
  // when the write fails.
  void setEngineFlag(bool& field, bool value, const QString& key, void (Model::*changed)());
  void makeThumbnails(const QList<RecentFile>& recent);
  // The fallback for a mount agent that does not work (model_setup.cpp):
  // one "run --auto" for the cards found newly mounted, once the agent is
  // known not to work.
  void importNewlyMountedCards();
  void checkMountAgent();
  // Marks the model quiet or not, and tells each new quiet minute.
  void updateQuiet();
  // The prepared clear plan's file, and the plan it holds (nothing when it
  // is missing or unreadable).
  QString clearPlanPath() const { return stateDir_ + "/clear_plan.json"; }
  std::optional<ClearPlan> readClearPlanFile() const;
  // Folder paths the user may not watch or import from: the state directory,
  // the archive and the backup drives, with "~" expanded.
  QStringList protectedFolders() const;
  void finishSignIn(const EngineOutcome& outcome);
  // The rest of chooseRecordsLocation once the engine has listed the copy.
  void confirmChosenRecords(const QString& base, const QString& snapshot, qint64 current,
                            const EngineOutcome& outcome);
  // After the engine refused a restore over sound records (`refusal`, its
  // line): asks whether to replace them, and runs the restore of `args`
  // again with "--replace" only when the user says so.
  void confirmReplaceRecords(const QStringList& args, const QString& refusal);
  void offerCopyBack(qint64 count);
  // The ends of confirmReleaseLeftBehind and moveLibrary once the engine
  // has answered.
  void offerRelease(const EngineOutcome& preview);
  void confirmMoveLibrary(const QString& destination, const EngineOutcome& check);

  EngineGateway gateway_;
  QString stateDir_;
  QString home_;
  std::shared_ptr<QSettings> defaults_;
  std::function<double()> clock_;
  int cameraSettleMs_;
  LoginItemControl* loginItem_;
  std::shared_ptr<Prompter> prompter_;
  std::shared_ptr<Desktop> desktop_;
  QString mountRoot_;
  QString picturesFolder_;
  FolderWatchControl* folderWatch_ = nullptr;
  CameraWatchControl* cameraWatch_ = nullptr;

  std::optional<Status> status_;
  std::optional<ModelAction> busy_;
  std::optional<QStringList> busyArgs_;
  std::optional<QString> settlingCamera_;
  std::optional<QString> lastResult_;
  bool lastResultIsError_ = false;
  QString lastResultWarning_;
  bool stopping_ = false;                       // Stop was asked of the running action
  std::optional<ImportProgress> stopRecord_;    // its progress record when Stop was asked
  std::optional<StoppedImport> stoppedImport_;  // an import that ended early
  CardVerdicts cardVerdicts_;                   // the cards last found not safe
  // The card or folder the result line calls safe (empty when the run named
  // none), when that line came and the refreshes started by then.
  struct ResultVerdict {
    QString source;
    double at = 0;
    quint64 refreshes = 0;
  };
  std::optional<ResultVerdict> resultVerdict_;
  quint64 refreshesStarted_ = 0;
  std::optional<ImportProgress> runProgress_;  // the last fresh progress record of the running action
  std::optional<QString> error_;
  std::optional<EngineProblem> problem_;
  QStringList engineMessages_;
  bool notAnswering_ = false;
  std::optional<ImportProgress> progress_;
  QStringList connectedCameras_;
  QList<BlockedCamera> blockedCameras_;
  QHash<QString, QImage> thumbnails_;
  bool autoCameraImport_ = true;
  bool showInDock_ = true;
  bool startAtLogin_ = false;
  bool ejectAfterImport_ = false;
  bool deleteFromCamera_ = false;
  bool deleteFromCard_ = false;
  qint64 requiredCopies_ = 1;
  bool gphotosDone_ = false;
  std::optional<QString> pendingWatch_;
  std::optional<ClearPlan> pendingClear_;
  std::optional<CardClearTarget> cardClearTarget_;
  std::optional<CardClearTarget> cardPickerTarget_;
  std::optional<AlbumEditTarget> importTagsTarget_;
  bool signInCancelled_ = false;
  bool isFreshInstall_ = false;
  std::function<SetupCheck()> ensureAgent_;
  SetupCheck agent_;
  std::optional<QString> loginItemFailure_;
  bool agentChecked_ = false;  // an ensure has answered
  bool agentChecking_ = false;
  bool retryAgain_ = false;    // Try Again while a check ran
  bool newlyMounted_ = false;  // cards found mounted that no "run --auto" has met yet
  std::function<std::optional<Mount>(const QString&)> mountHolding_;
  // The file system holding each connected drive's folder when the engine
  // last answered, by folder.
  QHash<QString, std::optional<Mount>> driveMounts_;

  // The cards found mounted: when each was mounted, and the mount change
  // (counted in mountSeq_) that brought it; those of the first reading are
  // change 0, older than any status.
  struct CardMount {
    double at = 0;
    quint64 seq = 0;
  };
  QList<FoundCard> foundCards_;
  QHash<QString, CardMount> cardMounts_;
  bool cardsRead_ = false;
  quint64 mountSeq_ = 0;
  quint64 statusSeq_ = 0;            // mountSeq_ when the status in hand was asked for
  std::optional<double> statusAt_;   // and the time
  double busySince_ = 0;
  double lastSign_ = 0;              // the running action's start or last progress
  std::optional<double> lastProgressAt_;  // updated_at of the last fresh progress record
  int quietMinutes_ = -1;            // whole minutes past kQuietSeconds; -1 while not quiet

  QList<EngineAction> queue_;
  // The running action or busy query, where stopImport and
  // cancelGoogleSignIn reach it.
  EngineCallId currentCall_ = 0;
  bool refreshStale_ = false;     // a refresh was asked for while one ran
  // Waiting for the refresh that runs now, and for the one after it.
  QList<std::pair<QPointer<QObject>, std::function<void()>>> refreshWaiters_, nextRefreshWaiters_;
  bool syncing_ = false;
  QTimer statusTimer_;
  QTimer progressTimer_;
  QThreadPool pool_;       // thumbnails of recent imports; waited for before the model goes
  QThreadPool setupPool_;  // the mount agent's set-up, one at a time; waited for too
};

}  // namespace qf::app
