/*
 * Reads sysfs and /proc through folder listings, small file reads and symbolic links, under roots
 * that the caller gives. The paths from devices() feed interfaces(), the attribute readers and
 * deviceNode(), whose result is the node that holderOf() looks for among open file descriptors. No
 * state is kept between calls, and an attribute file that has gone yields nothing rather than an
 * error.
 */
#include "app/platform/sysfs_usb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace qf::app::SysfsUsb {

QStringList devices(const QString& sysRoot) {
  const QString base = sysRoot + "/bus/usb/devices";
  QStringList out;
  for (const QString& name : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    // Sysfs lists interfaces beside the devices, and only their names have a colon: "1-2" stays,
    // "1-2:1.0" is dropped.
    if (!name.contains(':')) out << base + "/" + name;
  }
  return out;
}

QStringList interfaces(const QString& device) {
  // A hub's folder also holds its child devices, such as "1-2.3", which lack this prefix.
  const QString prefix = QFileInfo(device).fileName() + ":";
  QStringList out;
  for (const QString& name : QDir(device).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    if (name.startsWith(prefix)) out << device + "/" + name;
  }
  return out;
}

std::optional<QString> attribute(const QString& folder, const QString& name) {
  QFile file(folder + "/" + name);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QString text = QString::fromUtf8(file.readAll());
  while (text.endsWith('\n')) text.chop(1);
  return text;
}

std::optional<int> hexAttribute(const QString& folder, const QString& name) {
  const std::optional<QString> text = attribute(folder, name);
  if (!text) return std::nullopt;
  bool ok = false;
  // The whole text has to be a number: "04a9" gives 1193, while an empty text clears `ok` and
  // gives nothing.
  const int value = text->trimmed().toInt(&ok, 16);
  return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> decimalAttribute(const QString& folder, const QString& name) {
  const std::optional<QString> text = attribute(folder, name);
  if (!text) return std::nullopt;
  bool ok = false;
  const int value = text->trimmed().toInt(&ok, 10);
  return ok ? std::optional<int>(value) : std::nullopt;
}

QString driverName(const QString& interfaceFolder) {
  // "driver" links to the driver's folder, whose last part is the name; an interface without a
  // driver has no link.
  const QString target = QFileInfo(interfaceFolder + "/driver").symLinkTarget();
  return target.isEmpty() ? QString() : QFileInfo(target).fileName();
}

std::optional<int> interfaceClass(const QString& interfaceFolder) {
  return hexAttribute(interfaceFolder, "bInterfaceClass");
}

std::optional<QString> deviceNode(const QString& device) {
  const std::optional<int> bus = decimalAttribute(device, "busnum");
  const std::optional<int> dev = decimalAttribute(device, "devnum");
  if (!bus || !dev) return std::nullopt;
  // Both numbers are padded to three digits: bus 1 and device 7 give "/dev/bus/usb/001/007".
  return QString("/dev/bus/usb/%1/%2").arg(*bus, 3, 10, QChar('0')).arg(*dev, 3, 10, QChar('0'));
}

std::optional<Holder> holderOf(const QString& procRoot, const QString& node) {
  QList<qint64> pids;
  for (const QString& name : QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool ok = false;
    const qint64 pid = name.toLongLong(&ok);
    // Process folders have a number for a name; others, such as "self", fail the conversion.
    if (ok && pid > 0) pids << pid;
  }
  // As text "10" sorts before "9", so the numbers themselves are sorted to find the lowest id.
  std::sort(pids.begin(), pids.end());
  for (qint64 pid : pids) {
    const QString folder = procRoot + "/" + QString::number(pid);
    const QDir fds(folder + "/fd");
    bool holds = false;
    // QDir::System keeps links to device nodes in the list. A folder that may not be read, as with
    // another user's process, lists nothing and is passed over.
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
      if (QFile::symLinkTarget(fds.filePath(fd)) == node) {
        holds = true;
        break;
      }
    }
    if (!holds) continue;
    Holder holder;
    holder.pid = pid;
    const QString exe = QFile::symLinkTarget(folder + "/exe");
    // The "exe" link can be unreadable where "comm" is not.
    holder.name = exe.isEmpty() ? attribute(folder, "comm").value_or(QString()) : QFileInfo(exe).fileName();
    for (const QString& line : attribute(folder, "status").value_or(QString()).split('\n')) {
      if (!line.startsWith("Uid:")) continue;
      const QStringList fields = line.mid(4).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
      bool ok = false;
      // The line holds the real, effective, saved and filesystem ids in that order; the real one
      // is taken.
      if (!fields.isEmpty()) holder.uid = fields.first().toLongLong(&ok);
      if (!ok) holder.uid = -1;
    }
    return holder;
  }
  return std::nullopt;
}

}  // namespace qf::app::SysfsUsb
