/*
 * Reports cameras that come and go, and separately those that are blocked. Arrivals and departures
 * start from udev events, which only trigger a delayed rescan; rescan compares sysfs with known_
 * and calls onChange and onArrive. Blocked devices are polled by a timer that runs only after
 * startChecking or resume, and reach onBlocked once two checks in a row agree. pause stops both
 * paths, and resume catches up with a rescan at once.
 */
#include "app/platform/camera_watcher.h"

#include <QFileInfo>

#include <chrono>

#include <libudev.h>

#include "app/platform/sysfs_usb.h"
#include "engine/platform/gphoto.h"

namespace qf::app {
namespace {

constexpr int kStillImage = 6;
constexpr int kMassStorage = 8;

struct PresentCamera {
  QString key;
  int bus = 0;
  int dev = 0;
  QString product;
};

QList<PresentCamera> presentCameras(const QString& sysRoot) {
  QList<PresentCamera> out;
  for (const QString& device : SysfsUsb::devices(sysRoot)) {
    bool still = false;
    bool storage = false;
    for (const QString& iface : SysfsUsb::interfaces(device)) {
      const std::optional<int> cls = SysfsUsb::interfaceClass(iface);
      still = still || cls == kStillImage;
      storage = storage || cls == kMassStorage;
    }
    // A device that also offers mass storage is left out here, even if it has a still-image
    // interface.
    if (!still || storage) continue;
    PresentCamera camera;
    camera.bus = SysfsUsb::decimalAttribute(device, "busnum").value_or(0);
    camera.dev = SysfsUsb::decimalAttribute(device, "devnum").value_or(0);
    // For example "1-2#7". A replugged device normally gets a new device number, so it counts as a
    // new camera even in the same port.
    camera.key = QFileInfo(device).fileName() + "#" + QString::number(camera.dev);
    camera.product = SysfsUsb::attribute(device, "product").value_or(QString());
    out << camera;
  }
  return out;
}

}  // namespace

QString engineCameraName(int bus, int device, const QString& product) {
  namespace gp = platform::gphoto;
  const auto found = gp::detectUsb(std::chrono::steady_clock::now() + std::chrono::seconds(3));
  // Pads both numbers to three digits to match the engine's port names: bus 1, device 7 gives
  // "usb:001,007".
  const std::string port = QString("usb:%1,%2").arg(bus, 3, 10, QChar('0')).arg(device, 3, 10, QChar('0')).toStdString();
  if (found.ok()) {
    for (const gp::DetectedCamera& camera : found.value()) {
      if (camera.port == port && !camera.model.empty()) return QString::fromStdString(camera.model);
    }
  }
  // Reached when detection fails, finds no such port or gives an empty model.
  return product.isEmpty() ? QStringLiteral("camera") : product;
}

CameraWatcher::CameraWatcher(CameraWatcherOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  connect(&checkTimer_, &QTimer::timeout, this, &CameraWatcher::check);
  rescanDelay_.setSingleShot(true);
  rescanDelay_.setInterval(300);  // a device's events arrive in a burst
  connect(&rescanDelay_, &QTimer::timeout, this, &CameraWatcher::rescan);
  if (options_.monitorUdev) startMonitor();
  // Queued, so the first scan runs from the event loop and the owner has time to set the callbacks
  // after construction.
  QMetaObject::invokeMethod(this, &CameraWatcher::rescan, Qt::QueuedConnection);
}

CameraWatcher::~CameraWatcher() {
  // The notifier watches the monitor's descriptor, so it must go before the monitor is released.
  notifier_.reset();
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

void CameraWatcher::startMonitor() {
  udev_ = udev_new();
  if (!udev_) return;
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    // On failure monitor_ stays null and no events arrive; the scans from the constructor and
    // resume still work.
    if (monitor_) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &CameraWatcher::readMonitor);
}

// Empties the socket, or the notifier would keep firing. The events' contents aren't needed, as
// rescan reads sysfs itself. Each call restarts the delay, so a burst ends in one scan.
void CameraWatcher::readMonitor() {
  while (udev_device* device = udev_monitor_receive_device(monitor_)) udev_device_unref(device);
  if (!paused_) rescanDelay_.start();
}

void CameraWatcher::rescan() {
  if (paused_) return;
  const QList<PresentCamera> present = presentCameras(options_.roots.sys);
  QHash<QString, QString> now;
  for (const PresentCamera& camera : present) {
    // The namer is asked only about new keys, as it may run a camera detection; known cameras keep
    // their name.
    now.insert(camera.key, known_.contains(camera.key) ? known_.value(camera.key)
                                                       : options_.namer(camera.bus, camera.dev, camera.product));
  }
  for (auto it = known_.cbegin(); it != known_.cend(); ++it) {
    if (now.contains(it.key())) continue;
    connected_.removeAll(it.value());
    if (onChange) onChange(connected_);
  }
  // known_ is updated before the arrivals are announced, so a rescan started from one of those
  // callbacks doesn't announce the same cameras again.
  const QHash<QString, QString> before = known_;
  known_ = now;
  for (const PresentCamera& camera : present) {
    if (before.contains(camera.key)) continue;
    const QString name = now.value(camera.key);
    // Two cameras of one name share a single entry, but onArrive still runs for each.
    if (!connected_.contains(name)) connected_ << name;
    if (onChange) onChange(connected_);
    if (onArrive) onArrive(name);
  }
}

void CameraWatcher::startChecking() { checkTimer_.start(options_.checkIntervalMs); }

void CameraWatcher::check() {
  const QList<UsbBlock> found = CameraCheck::blocked(options_.roots);
  QList<BlockedCamera> stable;
  for (const UsbBlock& block : found) {
    // A block must be equal in every field to one from the previous check, so a program that holds
    // the camera only briefly is not reported.
    if (lastCheck_.contains(block)) stable << block.toBlockedCamera();
  }
  lastCheck_ = found;
  // Called on each check, also with an empty list, which clears blocks reported earlier.
  if (onBlocked) onBlocked(stable);
}

void CameraWatcher::pause() {
  paused_ = true;
  rescanDelay_.stop();
  checkTimer_.stop();
  // After a pause a block again needs two checks to be reported. known_ is kept, so cameras that
  // stay connected are not announced anew.
  lastCheck_.clear();
  if (onBlocked) onBlocked({});
}

void CameraWatcher::resume() {
  // Must come before rescan, which returns at once while paused.
  paused_ = false;
  rescan();
  startChecking();
}

}  // namespace qf::app
