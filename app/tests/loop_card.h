// Test support: a memory card for the application's end-to-end tests, a
// fresh exFAT image on a loop device mounted through FUSE at a folder of the
// test's, that the test can pull as a card is yanked from its reader (a lazy
// unmount: files open on it are still read, every other path fails). Needs
// root, loop devices and exfat-fuse; mount() says why not, so that the test
// can skip. Unmounted and freed when the object goes, a busy mount tried
// again and then taken lazily, and what is left fails the test
// (mount_teardown.h). The mount tools run as programs of their own: the
// application's test process may not read the kernel's mount table.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

#include "tests/support/mount_teardown.h"

namespace qf::app::testing {

class LoopCard {
 public:
  LoopCard() = default;
  LoopCard(const LoopCard&) = delete;
  LoopCard& operator=(const LoopCard&) = delete;
  ~LoopCard() {
    qf::testing::Teardown t;
    if (!folder_.isEmpty()) qf::testing::unmountForGood(folder_.toStdString(), qf::testing::kTeardownPatience, t);
    if (!device_.isEmpty())
      qf::testing::detachForGood(device_.toStdString(), sequence_, qf::testing::kTeardownPatience, t);
    qf::testing::reportTeardown(t, "the card at " + mountPoint_.toStdString());
  }

  // Makes a 64 MiB exFAT file system labelled `label` in the file `image`
  // and mounts it at `folder`. Empty when mounted; otherwise why not.
  QString mount(const QString& image, const QString& label, const QString& folder) {
    if (::geteuid() != 0) return "mounting a loop device needs root";
    for (const char* needed : {"/dev/loop-control", "/dev/fuse"})
      if (!QFileInfo::exists(needed)) return QString("%1 is missing").arg(needed);
    for (const char* needed : {"truncate", "mkfs.exfat", "losetup", "mount.exfat-fuse", "umount"})
      if (tool(needed).isEmpty()) return QString("%1 is not installed").arg(needed);
    QString why = run({"truncate", "-s", "64M", image});
    if (why.isEmpty()) why = run({"mkfs.exfat", "-L", label, image});
    if (!why.isEmpty()) return why;
    QString device;
    why = run({"losetup", "-f", "--show", image}, &device);
    if (!why.isEmpty()) return why;
    device_ = device.trimmed();
    sequence_ = qf::testing::diskSequence(device_.toStdString());
    mountPoint_ = folder;
    QDir().mkpath(folder);
    why = run({"mount.exfat-fuse", device_, folder});
    if (why.isEmpty()) folder_ = folder;
    return why;
  }

  // Takes the card away while it is read. Empty when done; otherwise why
  // not.
  QString pull() {
    const QString why = run({"umount", "-l", folder_});
    if (why.isEmpty()) folder_.clear();
    return why;
  }

 private:
  // The installed system tool `name`, looked up in the sbin and bin folders.
  static QString tool(const QString& name) {
    for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
      const QString path = QString("%1/%2").arg(folder, name);
      if (QFileInfo(path).isExecutable()) return path;
    }
    return {};
  }

  // Runs the tool `command` names, its output into `out`; empty when it
  // ended with 0, otherwise the command and what it said.
  static QString run(const QStringList& command, QString* out = nullptr) {
    QProcess process;
    process.start(tool(command.first()), command.mid(1));
    if (!process.waitForFinished(60000)) {
      process.kill();
      process.waitForFinished();
      return command.join(' ') + ": no end within a minute";
    }
    if (out) *out = QString::fromUtf8(process.readAllStandardOutput());
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return {};
    return command.join(' ') + ": " + QString::fromUtf8(process.readAllStandardError()).trimmed();
  }

  QString device_;
  std::string sequence_;  // the disk the device holds (diskSequence)
  QString folder_;        // mounted there; empty once pulled
  QString mountPoint_;
};

}  // namespace qf::app::testing
