/*
 * Turns the USB devices found in sysfs into a list of those that can't be used, each with a
 * caption for the user. blocked runs checkDevice on each device, which sorts it by its raw
 * descriptors and then looks at its interfaces and authorisation. Only an authorised camera goes
 * on to holdOf, which follows the usbfs claim to the device node and from there to a process. At
 * each stage an empty optional means there is nothing to report, and no state is kept between
 * calls.
 */
#include "app/platform/camera_check.h"

#include <QFile>

#include <pwd.h>
#include <unistd.h>

#include "app/platform/sysfs_usb.h"

namespace qf::app {
namespace {

constexpr int kStillImage = 6;
constexpr int kMassStorage = 8;

// Holders that do not block: the engine, the gphoto2 tool, this application
// and the user's own desktop camera service, which the engine pauses itself.
bool isOurs(const QString& program) {
  // For example "quietframe-native" has 17 characters and appears as "quietframe-nati", which the
  // prefix rule accepts. Requiring a length of exactly 15 keeps short names such as "quiet" from
  // passing as prefixes.
  for (const char* name : {"quietframe-native", "gphoto2", "quietframe", "Quietframe", "gvfsd-gphoto2"}) {
    if (program == QLatin1String(name)) return true;
    // A command name is cut at 15 characters.
    if (program.size() == 15 && QString::fromLatin1(name).startsWith(program)) return true;
  }
  return false;
}

// Why the still-image interface `iface` of `device` cannot be used, or
// nothing when it can.
std::optional<CameraBlock> holdOf(const QString& device, const QString& iface,
                                  const CameraCheck::Roots& roots) {
  // usbfs as the driver means a user-space program has claimed the interface. With another driver
  // or none, there is no such holder to look for.
  if (SysfsUsb::driverName(iface) != QLatin1String("usbfs")) return std::nullopt;
  const std::optional<QString> node = SysfsUsb::deviceNode(device);
  if (!node) return std::nullopt;
  const std::optional<SysfsUsb::Holder> holder = SysfsUsb::holderOf(roots.proc, *node);
  // The id -1 stands for an unknown account, which accountName turns into "other".
  if (!holder) return CameraBlock{CameraBlock::OtherAccount, CameraCheck::accountName(static_cast<uid_t>(-1))};
  // The account is checked before the program name, so even the engine or gvfsd-gphoto2 blocks the
  // camera when another user runs it. A negative uid is unknown and falls through to the name
  // check.
  if (holder->uid >= 0 && holder->uid != static_cast<qint64>(roots.uid)) {
    return CameraBlock{CameraBlock::OtherAccount, CameraCheck::accountName(static_cast<uid_t>(holder->uid))};
  }
  if (isOurs(holder->name)) return std::nullopt;
  return CameraBlock{CameraBlock::OtherApp, holder->name};
}

std::optional<UsbBlock> checkDevice(const QString& device, const CameraCheck::Roots& roots) {
  const std::optional<int> bus = SysfsUsb::decimalAttribute(device, "busnum");
  const std::optional<int> dev = SysfsUsb::decimalAttribute(device, "devnum");
  UsbBlock found;
  // Bus 1, device 7 gives 65536 + 7 = 65543. A missing number counts as 0.
  found.id = (static_cast<quint64>(bus.value_or(0)) << 16) | static_cast<quint64>(dev.value_or(0));
  // Without a vendor id the device can't be classed, so it is reported with no kind and with the
  // block left at its default, NotAllowed.
  if (!SysfsUsb::hexAttribute(device, "idVendor")) {
    found.name = QStringLiteral("USB device");
    found.kind.reset();
    return found;
  }
  QFile descriptors(device + "/descriptors");
  // The raw descriptors are used because a device that isn't authorised has no interface
  // directories to read. An unreadable file gives no classes, and the device is then skipped.
  const QList<int> classes =
      CameraCheck::interfaceClasses(descriptors.open(QIODevice::ReadOnly) ? descriptors.readAll() : QByteArray());
  // Still image is tested first, so a device listing both classes, such as {8, 6}, counts as a
  // camera.
  if (classes.contains(kStillImage)) {
    found.kind = QStringLiteral("camera");
  } else if (classes.contains(kMassStorage)) {
    found.kind = QStringLiteral("card reader");
  } else {
    return std::nullopt;
  }

  const QStringList interfaces = SysfsUsb::interfaces(device);
  // A missing attribute counts as authorised.
  const bool authorized = SysfsUsb::decimalAttribute(device, "authorized").value_or(1) != 0;
  if (interfaces.isEmpty() || !authorized) {
    found.block = CameraBlock{CameraBlock::NotAllowed, {}};
  } else {
    // A card reader is reported only when it isn't allowed; once it has interfaces and is
    // authorised, who uses it doesn't matter.
    if (*found.kind != QLatin1String("camera")) return std::nullopt;
    QString still;
    for (const QString& iface : interfaces) {
      if (SysfsUsb::interfaceClass(iface) == kStillImage) {
        still = iface;
        break;
      }
    }
    if (still.isEmpty()) return std::nullopt;
    const std::optional<CameraBlock> block = holdOf(device, still, roots);
    if (!block) return std::nullopt;
    found.block = *block;
  }
  std::optional<QString> product = SysfsUsb::attribute(device, "product");
  // An empty or "n/a" product is treated as missing, so the name falls back to one based on the
  // kind.
  if (product && (product->isEmpty() || product->startsWith("n/a"))) product.reset();
  found.name = product.value_or(*found.kind == QLatin1String("camera") ? QStringLiteral("Camera")
                                                                       : QStringLiteral("Card reader"));
  return found;
}

}  // namespace

QString UsbBlock::caption() const {
  switch (block.kind) {
    case CameraBlock::OtherAccount:
      return QStringLiteral("The \u201C") + block.who +
             QStringLiteral("\u201D account on this computer is using this camera. Log that account out, "
                            "then reconnect it.");
    case CameraBlock::OtherApp:
      return block.who + QStringLiteral(" is using this camera. Quit it, then reconnect the camera.");
    // Leaves the switch for the shared text below, which depends on whether the kind is known.
    case CameraBlock::NotAllowed:
      break;
  }
  const QString allow = QStringLiteral(
      "allow it in the system's USB device policy (such as USBGuard), then reconnect it.");
  if (!kind) {
    return QStringLiteral("This computer hasn't let this USB device connect. If it's your camera or card "
                          "reader, ") +
           allow;
  }
  return QStringLiteral("This computer hasn't let this ") + *kind + QStringLiteral(" connect. To use it, ") + allow;
}

BlockedCamera UsbBlock::toBlockedCamera() const {
  return BlockedCamera{static_cast<qint64>(id), name, caption()};
}

namespace CameraCheck {

Roots current() { return Roots{QStringLiteral("/sys"), QStringLiteral("/proc"), getuid()}; }

QList<UsbBlock> blocked(const Roots& roots) {
  QList<UsbBlock> out;
  for (const QString& device : SysfsUsb::devices(roots.sys)) {
    if (std::optional<UsbBlock> found = checkDevice(device, roots)) out << *found;
  }
  return out;
}

QList<int> interfaceClasses(const QByteArray& bytes) {
  constexpr int kInterfaceDescriptor = 4;
  QList<int> classes;
  for (qsizetype at = 0; at < bytes.size();) {
    const int length = static_cast<unsigned char>(bytes[at]);
    // A descriptor needs at least its length and type bytes, and a length of 0 would never advance
    // the loop. Any bad length discards the classes found so far as well.
    if (length < 2 || at + length > bytes.size()) return {};
    // Byte 5 of an interface descriptor is its class. Repeated classes stay in the list, in
    // descriptor order.
    if (bytes[at + 1] == kInterfaceDescriptor && length >= 9) classes << static_cast<unsigned char>(bytes[at + 5]);
    at += length;
  }
  return classes;
}

QString accountName(uid_t uid) {
  if (uid == static_cast<uid_t>(-1)) return QStringLiteral("other");
  // getpwuid returns storage that a later call may overwrite, so the strings are copied out before
  // returning.
  const passwd* entry = getpwuid(uid);
  if (!entry) return QStringLiteral("other");
  // The full name is the first comma-separated part of the field: "Ann Smith,Room 1" gives "Ann
  // Smith".
  const QString full = QString::fromLocal8Bit(entry->pw_gecos).section(',', 0, 0);
  return full.isEmpty() ? QString::fromLocal8Bit(entry->pw_name) : full;
}

}  // namespace CameraCheck
}  // namespace qf::app
