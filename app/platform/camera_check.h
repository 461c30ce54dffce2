// CameraCheck: the USB cameras (and card readers) that are connected but
// cannot be used, because another program or another user account holds
// them, or because the system has not let the device connect. Read from
// sysfs (the devices and their interfaces) and /proc (which process holds a
// device node), both under injectable roots.
//
// A device is looked at when its descriptors list a still-image interface
// (class 6, a camera) or else a mass-storage one (class 8, a card reader).
// Without interfaces (not authorised) it is blocked as not allowed. A camera
// whose still-image interface is claimed through usbfs is blocked by the
// process that has its node open: one of another account, or a program of
// ours other than the engine, the gphoto2 tool or this application. A claimed
// interface whose holder cannot be seen belongs to another account.
//
// Main thread only (the user database is read with getpwuid).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include <sys/types.h>

#include "app/core/blocked_camera.h"

namespace qf::app {

struct CameraBlock {
  enum Kind { OtherAccount, OtherApp, NotAllowed };
  Kind kind = NotAllowed;
  QString who;  // the account's name or the program's name
  bool operator==(const CameraBlock&) const = default;
};

struct UsbBlock {
  quint64 id = 0;  // bus number << 16 | device number
  QString name;
  CameraBlock block;
  std::optional<QString> kind;  // "camera", "card reader", or unknown
  bool operator==(const UsbBlock&) const = default;

  QString caption() const;
  BlockedCamera toBlockedCamera() const;
};

namespace CameraCheck {

struct Roots {
  QString sys = QStringLiteral("/sys");
  QString proc = QStringLiteral("/proc");
  uid_t uid = 0;  // the application's own user id
};

// The roots of this process.
Roots current();

// The blocked devices now, in the order of their sysfs names.
QList<UsbBlock> blocked(const Roots& roots);

// The interface classes listed in a device's raw descriptors (the sysfs
// "descriptors" file: the device descriptor, then configuration, interface
// and endpoint descriptors); empty when the bytes are malformed.
QList<int> interfaceClasses(const QByteArray& descriptors);

// The account's full name, else its login name; "other" when the id has no
// entry in the user database.
QString accountName(uid_t uid);

}  // namespace CameraCheck
}  // namespace qf::app
