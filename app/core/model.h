// Model: the one observable object the window, its pages and the menu draw
// from, and through which they change the system. It holds the engine's state
// as the application sees it (the last status document, the live progress
// record, the running action, the queue of waiting actions and the result
// line), the application's own settings, copies of four engine settings, and
// the engine process that runs on its behalf.
//
// Every member is used on the thread that owns the model (the main thread);
// engine runs happen on the model's worker pool and their results come back
// as queued calls. Each property has a change signal.
#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/blocked_camera.h"
#include "app/core/config_writer.h"
#include "app/core/device_rows.h"
#include "app/core/engine_json.h"
#include "app/core/engine_runner.h"
#include "app/core/health_text.h"
#include "app/core/status.h"
#include "app/core/watcher_controls.h"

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
};

// A waiting or running engine action.
struct EngineAction {
  QString label;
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
  // runner, state directory and user defaults.
  static Model& shared();

  explicit Model(ModelOptions options, QObject* parent = nullptr);
  ~Model() override;

  // --- State ---------------------------------------------------------------
  const std::optional<Status>& status() const { return status_; }
  const std::optional<QString>& busy() const { return busy_; }
  const std::optional<QStringList>& busyArgs() const { return busyArgs_; }
  const std::optional<QString>& settlingCamera() const { return settlingCamera_; }
  const std::optional<QString>& lastResult() const { return lastResult_; }
  bool lastResultIsError() const { return lastResultIsError_; }
  const std::optional<QString>& error() const { return error_; }
  const std::optional<ImportProgress>& progress() const { return progress_; }
  const QStringList& connectedCameras() const { return connectedCameras_; }
  const QList<BlockedCamera>& blockedCameras() const { return blockedCameras_; }
  const QHash<QString, QImage>& thumbnails() const { return thumbnails_; }
  const std::optional<QString>& pendingWatch() const { return pendingWatch_; }
  const std::optional<ClearPlan>& pendingClear() const { return pendingClear_; }
  const QList<EngineAction>& actionQueue() const { return queue_; }
  bool isFreshInstall() const { return isFreshInstall_; }
  const QString& stateDir() const { return stateDir_; }

  bool autoCameraImport() const { return autoCameraImport_; }
  bool showInDock() const { return showInDock_; }
  bool startAtLogin() const { return startAtLogin_; }
  bool ejectAfterImport() const { return ejectAfterImport_; }
  bool deleteFromCamera() const { return deleteFromCamera_; }
  bool deleteFromCard() const { return deleteFromCard_; }
  qint64 requiredCopies() const { return requiredCopies_; }
  bool gphotosDone() const { return gphotosDone_; }

  // Settings; each change is stored at once (the four engine settings in
  // "config.json", unless a refresh is copying the engine's values in).
  void setAutoCameraImport(bool value);
  void setShowInDock(bool value);
  void setStartAtLogin(bool value);
  void setEjectAfterImport(bool value);
  void setDeleteFromCamera(bool value);
  void setDeleteFromCard(bool value);
  void setRequiredCopies(qint64 value);
  void setGphotosDone(bool value);
  void setPendingWatch(const std::optional<QString>& folder);

  // --- Derived values (computed on every read) ------------------------------
  bool readingCamera() const;
  bool isReading(const QString& camera) const;
  bool importActive() const;
  QList<DeviceRow> deviceRows() const;
  QList<TrustedRow> trustedRows() const;
  HealthState healthState() const;
  QString healthDetail() const;
  std::optional<QString> lastRunLine() const;
  qint64 eligibleDestinationCount() const;

  // --- Status refresh and progress ------------------------------------------
  // Runs "status" on the worker pool; the result is applied when it ends.
  void refresh();
  // Reads "progress.json" once.
  void pollProgress();

  // --- Actions ---------------------------------------------------------------
  // Runs `args` as the engine action `label`, or queues it while another runs
  // (an argument list equal to a queued one is dropped).
  void runAction(const QString& label, const QStringList& args);
  // Marks the model busy with `label` without an engine action (a sign-in
  // that runs the engine itself); releaseBusy() ends it and starts the next
  // queued action.
  void holdBusy(const QString& label);
  void releaseBusy();
  // Stops the running action, or the engine run that the progress record
  // names when that process is our engine and the record is fresh.
  void stopImport();
  // Reads the prepared clear plan into pendingClear.
  void loadClearPlan();

  // --- Settings file and key lists -------------------------------------------
  // Read-change-write of "config.json"; failures are not reported.
  void writeConfig(const ConfigChange& change);
  void writeConfigKey(const QString& key, bool value);
  // A new key-list file holding `entries`, or nothing.
  std::optional<QString> selectionFile(const QStringList& entries);
  // Writes `entries` to a key list and runs `args` + option + its path. A
  // command that deletes photos is refused when `entries` is empty. False
  // when no action was started or queued.
  bool runWithKeyList(const QString& label, const QStringList& args, const QString& option,
                      const QStringList& entries);

  // --- Watchers ------------------------------------------------------------
  void setFolderWatch(FolderWatchControl* watch);
  void setCameraWatch(CameraWatchControl* watch);
  void camerasChanged(const QStringList& names);
  void blockedCamerasReported(const QList<BlockedCamera>& cameras);
  void cameraArrived(const QString& name);
  void watchedFolderChanged();

  // Sets the result line (the model's own messages).
  void setLastResult(const std::optional<QString>& text, bool isError);

 signals:
  void statusChanged();
  void busyChanged();
  void settlingCameraChanged();
  void lastResultChanged();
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
  // A refresh ended (applied or failed); an action's completion ran.
  void refreshEnded();
  void actionEnded();

 private:
  QString busyText() const { return busy_.value_or(QString()); }
  QString lastResultText() const { return lastResult_.value_or(QString()); }
  QString errorText() const { return error_.value_or(QString()); }

  void applyRefresh(const EngineOutcome& outcome);
  void completeAction(const QString& label, const EngineOutcome& outcome, bool pausedCamera);
  void startNextQueued();
  void setBusy(const std::optional<QString>& label, const std::optional<QStringList>& args);
  void setSettlingCamera(const std::optional<QString>& name);
  void setError(const std::optional<QString>& text);
  void makeThumbnails(const QList<RecentFile>& recent);
  double now() const { return clock_(); }

  EngineSetup engine_;
  QString stateDir_;
  QString home_;
  std::shared_ptr<QSettings> defaults_;
  std::function<double()> clock_;
  int cameraSettleMs_;
  LoginItemControl* loginItem_;
  FolderWatchControl* folderWatch_ = nullptr;
  CameraWatchControl* cameraWatch_ = nullptr;

  std::optional<Status> status_;
  std::optional<QString> busy_;
  std::optional<QStringList> busyArgs_;
  std::optional<QString> settlingCamera_;
  std::optional<QString> lastResult_;
  bool lastResultIsError_ = false;
  std::optional<QString> error_;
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
  bool isFreshInstall_ = false;

  QList<EngineAction> queue_;
  std::shared_ptr<RunningEngine> currentProcess_;
  bool syncing_ = false;
  QTimer statusTimer_;
  QTimer progressTimer_;
  QThreadPool pool_;  // engine runs and thumbnails; waited for before the model goes
};

}  // namespace qf::app
