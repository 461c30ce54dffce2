// Small readers of the USB device tree in sysfs and of the process table in
// /proc, shared by the camera watcher and the USB check.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace qf::app::SysfsUsb {

// The USB devices under `sysRoot` + "/bus/usb/devices" (interfaces left out),
// as folder paths in the order of their names.
QStringList devices(const QString& sysRoot);
// The interface folders of a device ("1-2:1.0" and the like), in name order.
QStringList interfaces(const QString& device);
// An attribute's text without its line break; nothing when unreadable.
std::optional<QString> attribute(const QString& folder, const QString& name);
// An attribute read as a hexadecimal number ("06", "04a9").
std::optional<int> hexAttribute(const QString& folder, const QString& name);
std::optional<int> decimalAttribute(const QString& folder, const QString& name);
// The name of the driver bound to an interface ("usbfs", "usb-storage"), or empty.
QString driverName(const QString& interfaceFolder);
// The interface's class code, read from "bInterfaceClass".
std::optional<int> interfaceClass(const QString& interfaceFolder);
// The device node of a device, "/dev/bus/usb/BBB/DDD".
std::optional<QString> deviceNode(const QString& device);

// A process that has a file open.
struct Holder {
  qint64 pid = 0;
  QString name;  // the program's file name, else the process's command name
  qint64 uid = -1;
};
// The first process (lowest id) under `procRoot` with `node` open.
std::optional<Holder> holderOf(const QString& procRoot, const QString& node);

}  // namespace qf::app::SysfsUsb
