// The device lists the menu and the devices page draw, derived from the
// status document and the cameras the watcher reports. Computed afresh on
// every read; nothing is stored.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <QHash>

#include <optional>

#include "app/core/blocked_camera.h"
#include "app/core/mounts.h"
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
  // A card's last verdict while it is not connected and not safe; else empty.
  QString caption = {};
  bool operator==(const TrustedRow&) const = default;
};

// An import that ended early, stopped by the user or ended by a signal or a
// crash: the source it read and how far it had got, by its last progress
// record: the source's new photos this run imported, those it found imported
// before, the new ones it found and those it had not checked yet (all
// unknown from a record without them).
struct StoppedImport {
  QString source;  // the card's or folder's path; empty when not known
  std::optional<qint64> imported;
  std::optional<qint64> before;
  std::optional<qint64> newFound;
  std::optional<qint64> unchecked;
  QString cause;  // how the engine ended ("the engine was killed"); empty when the user stopped it
  // A card run's step after its import ("reading again", "deleting") and the
  // files it had deleted from the card by then; absent while it imported.
  std::optional<QString> phase = {};
  std::optional<qint64> deleted = {};
  bool operator==(const StoppedImport&) const = default;
};

// The ended import `record` tells of: its source and counts, no cause.
StoppedImport stoppedImportOf(const ImportProgress& record);

// "the import was stopped: N of M new photos imported; B were imported
// before — not safe to format" once every photo was checked, else "N of M
// new photos found imported; B were imported before; U photos not checked
// yet — …" ("no new photos (found yet)" when none are); with a cause "the import ended unexpectedly (CAUSE): …". Without
// the counts when they are not known; "B were imported before" only when B
// is at least 1. Ended in a step after the import, when every new photo was
// imported: "all N new photos imported", then "; D deleted from the card"
// ("nothing deleted from the card" at 0; that some may have been when the
// count is not known).
QString stoppedImportLine(const StoppedImport& stopped);

// Whether a row's caption calls its card safe to format.
bool rowSaysSafe(const DeviceRow& row);

// How current the status in hand is for the cards the application sees
// mounted itself (all empty where it does not look).
struct CardChecks {
  QList<FoundCard> found;
  // The found cards mounted after the status in hand was asked for, with
  // when they were mounted: their verdict, if any, is older than they are.
  QHash<QString, double> mountedSince;
  // The found cards mounted while the application looked, with when: a
  // verdict checked before that time is for what the card held before.
  QHash<QString, double> mountedAt;
  // The mounts changed after the status in hand was asked for: a card it
  // lists that is not found any more has gone.
  bool mountsChangedSince = false;
  // When the status in hand was asked for, and whether the engine still
  // answers (the last refresh did).
  std::optional<double> statusAt;
  bool answering = true;
  double now = 0;
  // The import the user stopped: its card's row says so in place of a
  // verdict.
  std::optional<StoppedImport> stopped;
};

// Mounted cards, connected cameras, blocked cameras, then pending cameras
// that are not connected. A card's verdict is shown only while the engine
// answers, from a status asked for after the card's last mount, and when
// the verdict was checked after that mount; otherwise its row says it is
// not checked now, and since when (the mount, or the last status that
// answered). A card the engine holds no verdict for as it is now says why
// ("not checked: its last import did not finish"). Cards the application found
// that the status does not list (or every found card, without a status)
// are listed as found and not checked, with Import.
QList<DeviceRow> deviceRows(const Status* status, const QStringList& connectedCameras,
                            const QList<BlockedCamera>& blockedCameras, const CardChecks& checks = {});

// The name the user knows a progress record's source by: the mounted card's
// name, the watched folder's id (`home` stands for a leading "~" in its
// path), else the last part of a path; a camera's name stays as it is.
QString progressSourceName(const ImportProgress& progress, const Status* status, const QString& home);

// The card row `row`'s line while the card is being imported: whether the
// engine scans it, how far the copies are, or (before the engine reports
// anything) that the import starts.
QString cardImportCaption(const std::optional<ImportProgress>& progress);

// A card run's step after the import, from its record: "reading the card
// again D of T" or "deleting D of T" ("…" in place of the counts before they
// come); empty for any other record.
QString afterImportStep(const ImportProgress& progress);

// Trusted cards, then trusted cameras; empty without a status document.
QList<TrustedRow> trustedRows(const Status* status);

// The verdict suffix of a mounted card's caption; empty without a verdict.
// "NOT safe to format" says why (a withdrawn verdict first, with what the
// delete took; then what could not be read, or read again; then the first
// file that is not what its copies hold, and what to do); "safe to format ✓"
// carries a caveat when the only copy is on this computer or the copies may
// share one disk; a card Quietframe emptied after proving its photos says so.
QString verdictSuffix(const MountedCard& card, const Status& status);

}  // namespace qf::app
