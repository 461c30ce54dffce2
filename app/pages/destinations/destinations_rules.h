// What the Destinations page derives from the status document: which
// destinations can be synchronised, how the protection policy is explained,
// and the one-line captions of the library,
// backup drive and offsite boxes. Pure functions of their arguments; a null
// status stands for "no status document yet". Numbers follow the default
// QLocale where a caption groups digits.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/engine_json.h"
#include "app/core/mounts.h"
#include "app/core/status.h"

namespace qf::app::destinations {

// Google Photos sync is switched on and signed in.
bool cloudActive(const Status* status);
// "Sync All" has something to do: the photo cloud is active, a backup drive is
// connected, or a remote holds its keys on this computer.
bool anythingToSync(const Status* status);
// How the policy caption names the second destination: " (Google Photos and a
// backup)", " (a backup drive)", " (Google Photos)" or "".
QString secondName(const Status* status);

// `progress` when its kind is one of `kinds` and, with a `source`, it is the
// record of that source; otherwise nothing.
std::optional<ImportProgress> boxProgress(const std::optional<ImportProgress>& progress, const QStringList& kinds,
                                          const std::optional<QString>& source = std::nullopt);

// The caption under the protection policy picker.
struct PolicyCaption {
  enum Kind { none, shortOfTarget, bonusCopy, singleCopy } kind = none;
  QString text;
};
PolicyCaption policyCaption(qint64 want, qint64 ceiling, bool stagingActive, const QString& secondName);

// The library toggle's explanation.
QString libraryToggleCaption(bool keepsLibrary, bool canTurnOff);

// The local library box: its title, the pass-through caption, and the rows
// about photos kept only on the backups and photos left behind.
QString libraryTitle(bool keepsLibrary, bool stagingActive);
QString stagingCaption(const std::optional<StagingStatus>& staging);
QString onlyOnBackupsText(qint64 count);
QString leftBehindText(qint64 count);
// The destination of an unfinished library move as a clean absolute path
// ("/media/x/" and "/media/x/." give "/media/x").
QString normalisedFolder(const QString& path);

// Why a backup drive is away, as its box tells it: the first words of its
// status line, a note that explains what is at its folder and what to do,
// and whether "Take Back Drive…" is offered (only where the engine finds the
// drive's file system, or the folder the user took, without its identity). An engine that does not say why gives
// "disconnected", its reason text as the note, and no Take Back.
struct DriveAway {
  QString word;
  QString note;
  bool offersTakeBack = false;
};
DriveAway driveAway(const MirrorStatus& drive);

// A backup drive's status line (a connected drive out of space: "full", its
// free space and what waits); while the engine does not answer (`sight`),
// marked as last known, and for a drive unplugged since, that it is not
// plugged in now.
QString mirrorCaption(const MirrorStatus& drive, double now, const DriveSight& sight = {});
// A remote's detail line.
QString remoteDetail(const RemoteStatus& remote, double now);

}  // namespace qf::app::destinations
