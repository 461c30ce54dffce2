// The system's mount table (/proc/self/mountinfo) read for the application:
// its entries, the file system that holds a folder, and the cards mounted
// where the engine looks for them.
//
// parse() and holding() are pure; cards() and the volume names read the
// disk (a DCIM folder on each volume, /dev/disk/by-label), so the window
// calls them off its thread. Thread-safe.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

#include "app/core/mounts.h"

namespace qf::app::MountTable {

// The entries of a mountinfo text, in order (mount point and source with
// their octal escapes undone); lines that are not entries are skipped.
QList<Mount> parse(const QByteArray& mountinfo);

// The entry whose mount point is `folder` or the nearest folder above it;
// the last such entry wins (a later mount hides an earlier one there).
std::optional<Mount> holding(const QList<Mount>& table, const QString& folder);

// Where this process reads the mount table: /proc/self/mountinfo, or the file
// a test names in QUIETFRAME_TEST_MOUNTS instead.
QString tablePath();

// Where cards are looked for, as the engine looks: the mount points directly
// in /media/USER, /run/media/USER and /media, and the sub-folders of each
// extra root (QUIETFRAME_VOLUMES, colon-separated). A test replaces the first
// three with the folders of QUIETFRAME_TEST_VOLUMES (colon-separated, possibly
// none), as it does for the engine.
struct Places {
  QString user;
  QStringList extraRoots;
  std::optional<QStringList> mountRoots = std::nullopt;  // set: replaces the three
};
Places currentPlaces();

// The roots whose mount points count as volumes, in the order above.
QStringList mountRoots(const Places& places);

// The volumes of `table` and `places` that hold a "DCIM" folder, each once,
// sorted by name.
QList<FoundCard> cards(const QList<Mount>& table, const Places& places);

// The table of this process now (tablePath()); empty when it cannot be read.
QList<Mount> current();

}  // namespace qf::app::MountTable
