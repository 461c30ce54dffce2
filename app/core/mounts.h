// What the application knows of the mounted file systems by itself, without
// the engine: the cards it sees mounted (to tell how old a card's verdict is,
// and to import a new card while the engine gives no status) and the disk
// mounted at a folder (to name it before a drive is taken back). Read from
// the system's mount table by app/platform/mount_table.cpp.
#pragma once

#include <QString>

#include <optional>

namespace qf::app {

// A mounted file system, as the mount table lists it.
struct Mount {
  QString point;   // where it is mounted
  QString source;  // the device ("/dev/sdb1") or what stands for it
  QString fsType;  // "exfat", "ext4" …
  QString label;   // the volume's name, when it has one
  bool operator==(const Mount&) const = default;
};

// A card the application sees: a volume holding a DCIM folder where the
// engine looks for cards.
struct FoundCard {
  QString path;
  QString name;  // the last part of the path, as the engine names it
  bool operator==(const FoundCard&) const = default;
};

// A backup drive as the application sees it while the status in hand is
// not now's (the engine does not answer): since when the status is the last
// known, and whether the drive's folder is no longer on the file system it
// was on when the engine last answered (the drive was unplugged since).
struct DriveSight {
  std::optional<double> lastKnownSince;
  bool unmounted = false;
  bool operator==(const DriveSight&) const = default;
};

// The file system that holds `folder` now (the one mounted at it, or at the
// nearest folder above it), with its volume name; nothing when the mount
// table cannot be read.
std::optional<Mount> systemMountHolding(const QString& folder);

}  // namespace qf::app
