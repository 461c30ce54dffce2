// A small sysfs and /proc tree for the camera watcher and the USB check.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace qf::app {

// Builds both trees in a temporary folder that goes with the fixture. add() and process() make
// their own folders, so they can be called in any order. To count as a holder, a process needs the
// `node` text that deviceNode() builds, "/dev/bus/usb/001/007" for the default numbers.
class UsbFixture {
 public:
  QString sys() const { return dir_.path() + "/sys"; }
  QString proc() const { return dir_.path() + "/proc"; }

  struct Device {
    QString name;                 // "1-2"
    int bus = 1;
    int dev = 7;
    QString product;              // empty: no "product" file
    QList<int> classes;           // interface classes in the descriptors
    bool interfaces = true;       // interface folders exist
    QString driver;               // the still-image (or first) interface's driver
    bool vendor = true;
  };

  // Adds a device under bus/usb/devices.
  QString add(const Device& d) {
    const QString folder = sys() + "/bus/usb/devices/" + d.name;
    QDir().mkpath(folder);
    if (d.vendor) write(folder + "/idVendor", "04a9\n");
    write(folder + "/busnum", QByteArray::number(d.bus) + "\n");
    write(folder + "/devnum", QByteArray::number(d.dev) + "\n");
    if (!d.product.isEmpty()) write(folder + "/product", d.product.toUtf8() + "\n");
    // The explicit lengths matter because the bytes include zeros. The first block is 18 bytes and
    // the next 9.
    QByteArray descriptors("\x12\x01", 2);
    descriptors += QByteArray(16, '\0');
    descriptors += QByteArray("\x09\x02", 2) + QByteArray(7, '\0');
    for (int i = 0; i < d.classes.size(); ++i) {
      // Nine bytes for each interface, with the class at offset 5. Classes {6, 8} make 45 bytes in
      // all, with the classes at offsets 32 and 41.
      descriptors += QByteArray("\x09\x04", 2) + char(i) + QByteArray(2, '\0') + char(d.classes[i]) +
                     QByteArray(3, '\0');
    }
    write(folder + "/descriptors", descriptors);
    if (!d.interfaces) return folder;
    for (int i = 0; i < d.classes.size(); ++i) {
      const QString iface = folder + "/" + d.name + ":1." + QString::number(i);
      QDir().mkpath(iface);
      // Two hexadecimal digits, as hexAttribute() reads them: 6 becomes "06", 255 becomes "ff".
      write(iface + "/bInterfaceClass", QString("%1\n").arg(d.classes[i], 2, 16, QChar('0')).toUtf8());
      // With several interfaces only those of class 6 get the driver; a sole interface gets it
      // whatever its class. The link's target need not exist, since driverName() reads just the
      // name in it.
      if (!d.driver.isEmpty() && (d.classes[i] == 6 || d.classes.size() == 1)) {
        QFile::link("../../../../bus/usb/drivers/" + d.driver, iface + "/driver");
      }
    }
    return folder;
  }

  void remove(const QString& name) { QDir(sys() + "/bus/usb/devices/" + name).removeRecursively(); }

  // A process `pid` running `program` as `uid` with `node` open (none when empty).
  void process(int pid, const QString& program, qint64 uid, const QString& node) {
    const QString folder = proc() + "/" + QString::number(pid);
    QDir().mkpath(folder + "/fd");
    // The short name is cut to 15 characters, as the kernel does, while the "exe" link keeps the
    // full one, which holderOf() prefers.
    write(folder + "/comm", program.left(15).toUtf8() + "\n");
    write(folder + "/status", QString("Name:\t%1\nUid:\t%2\t%2\t%2\t%2\n").arg(program.left(15)).arg(uid).toUtf8());
    QFile::link("/usr/bin/" + program, folder + "/exe");
    // Gives every process an open file that is not the node, so that a lookup has something to
    // reject.
    QFile::link("/dev/null", folder + "/fd/0");
    if (!node.isEmpty()) QFile::link(node, folder + "/fd/5");
  }

 private:
  // The parent folder has to exist, which is why the callers run mkpath() first.
  static void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
  }
  QTemporaryDir dir_;
};

}  // namespace qf::app
