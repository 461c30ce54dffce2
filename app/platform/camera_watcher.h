// CameraWatcher: notices USB cameras as they are plugged in and out, and runs
// the USB check every 3 s.
//
// A camera is a USB device with a still-image (PTP) interface; a device that
// also offers mass storage is a volume, not a camera. The devices are read
// from sysfs at start and again whenever udev reports a change on the USB bus.
// A camera's name is the one the engine's camera source gives the same device
// (the camera driver's model name), else the device's product name, else
// "camera".
//
// Arrival: the name is added to `connected` unless already there, then
// onChange(connected) and onArrive(name). Removal: every equal name leaves
// `connected`, then onChange(connected). The USB check reports a device only
// when two consecutive checks saw it the same, and then at every check while
// that lasts.
//
// Main thread only.
#pragma once

#include <QHash>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/core/blocked_camera.h"
#include "app/core/watcher_controls.h"
#include "app/platform/camera_check.h"

struct udev;
struct udev_monitor;

namespace qf::app {

// The camera's name for the device on `bus`/`device` with the product name
// `product` (maybe empty).
using CameraNamer = std::function<QString(int bus, int device, const QString& product)>;

// The engine's name for a camera: the driver's model name when the camera
// drivers know the device, else the product name, else "camera".
QString engineCameraName(int bus, int device, const QString& product);

struct CameraWatcherOptions {
  CameraCheck::Roots roots = CameraCheck::current();
  CameraNamer namer = engineCameraName;
  bool monitorUdev = true;  // listen for udev's USB events
  int checkIntervalMs = 3000;
};

class CameraWatcher : public QObject, public CameraWatchControl {
  Q_OBJECT

 public:
  // Starts noticing cameras: the first scan runs from the event loop, so
  // callbacks set right after construction receive it.
  explicit CameraWatcher(CameraWatcherOptions options = {}, QObject* parent = nullptr);
  ~CameraWatcher() override;

  std::function<void(const QString&)> onArrive;
  std::function<void(const QStringList&)> onChange;
  std::function<void(const QList<BlockedCamera>&)> onBlocked;

  // (Re)starts the USB check; its first run is one interval from now.
  void startChecking();
  // Stops noticing and checking; onBlocked receives an empty list at once.
  // `connected` is kept.
  void pause() override;
  // Notices again (changes made meanwhile are reported) and restarts the check.
  void resume() override;

  // Compares the devices now present with those known (udev's events call it).
  void rescan();
  // One run of the USB check (the timer calls it).
  void check();

  const QStringList& connected() const { return connected_; }
  bool isChecking() const { return checkTimer_.isActive(); }

 private:
  void startMonitor();
  void readMonitor();

  CameraWatcherOptions options_;
  QHash<QString, QString> known_;  // device key -> camera name
  QStringList connected_;
  QList<UsbBlock> lastCheck_;
  QTimer checkTimer_;
  QTimer rescanDelay_;
  bool paused_ = false;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace qf::app
