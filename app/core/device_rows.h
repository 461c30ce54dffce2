// The device lists the menu and the devices page draw, derived from the
// status document and the cameras the watcher reports. Computed afresh on
// every read; nothing is stored.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "app/core/blocked_camera.h"
#include "app/core/status.h"

namespace qf::app {

// One line of the device list with its action button.
struct DeviceRow {
  QString id;  // "card-", "cam-", "blocked-" or "pend-" and the device
  QString icon;
  QString name;
  QString caption;
  bool known = false;
  QString buttonLabel;  // empty: no button
  QStringList args;     // what the button runs, as an "import" action
  bool isCamera = false;
  bool blocked = false;
  bool operator==(const DeviceRow&) const = default;
};

// One trusted card or camera.
struct TrustedRow {
  QString id;
  QString icon;
  QString name;
  QString kind;      // "card" or "camera"
  QStringList args;  // what stops trusting it; element 1 is the card's key or the model
  bool operator==(const TrustedRow&) const = default;
};

// Mounted cards, connected cameras, blocked cameras, then pending cameras
// that are not connected; empty without a status document.
QList<DeviceRow> deviceRows(const Status* status, const QStringList& connectedCameras,
                            const QList<BlockedCamera>& blockedCameras);

// The name the user knows a progress record's source by: the mounted card's
// name, the watched folder's id (`home` stands for a leading "~" in its
// path), else the last part of a path; a camera's name stays as it is.
QString progressSourceName(const ImportProgress& progress, const Status* status, const QString& home);

// The card row `row`'s line while the card is being imported: whether the
// engine scans it, how far the copies are, or (before the engine reports
// anything) that the import starts.
QString cardImportCaption(const std::optional<ImportProgress>& progress);

// Trusted cards, then trusted cameras; empty without a status document.
QList<TrustedRow> trustedRows(const Status* status);

// The verdict suffix of a mounted card's caption; empty without a verdict.
QString verdictSuffix(const MountedCard& card, const Status& status);

}  // namespace qf::app
