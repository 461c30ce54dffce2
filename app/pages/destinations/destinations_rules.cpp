/*
 * Turns the engine's status into the decisions and sentences shown for destinations, with no
 * widgets and no state of its own. The small accessors at the top absorb a null status and absent
 * sections, so the functions built on them can loop or test without checking again. Absent values
 * get a fixed reading: a missing authorization counts as none, a missing count as 0, and a drive's
 * missing required flag as required. The caption functions test their cases in order of
 * precedence, so moving a branch changes what the user is told.
 */
#include "app/pages/destinations/destinations_rules.h"

#include <QDir>
#include <QLocale>

#include "app/core/formatters.h"
#include "app/core/health_text.h"

namespace qf::app::destinations {

namespace {

// Returns a reference to avoid copying the list. It points into `status`, or to a static empty
// list, so it must not be kept longer than the status itself.
const QList<MirrorStatus>& mirrorsOf(const Status* status) {
  static const QList<MirrorStatus> none;
  return status && status->protection ? status->protection->mirrors : none;
}

const QList<RemoteStatus>& remotesOf(const Status* status) {
  static const QList<RemoteStatus> none;
  return status && status->remotes ? *status->remotes : none;
}

bool cloudEnabled(const Status* status) { return status && status->cloud && status->cloud->enabled.value_or(false); }

bool anyRequiredDrive(const Status* status) {
  for (const MirrorStatus& drive : mirrorsOf(status)) {
    // A drive that doesn't say counts as required.
    if (drive.required.value_or(true)) return true;
  }
  return false;
}

// Uses the default locale's separators, for example 12,345 in English.
QString grouped(qint64 n) { return QLocale().toString(n); }

}  // namespace

bool cloudActive(const Status* status) {
  // cloudEnabled has already checked both pointer and section, so the dereference after && is
  // valid.
  return cloudEnabled(status) && status->cloud->authorized.value_or(false);
}

// One reachable destination is enough. A cloud that is enabled but not authorized doesn't count,
// nor does a drive that is not connected.
bool anythingToSync(const Status* status) {
  if (cloudActive(status)) return true;
  for (const MirrorStatus& drive : mirrorsOf(status)) {
    if (drive.connected) return true;
  }
  for (const RemoteStatus& remote : remotesOf(status)) {
    if (remote.authorized.value_or(false)) return true;
  }
  return false;
}

// The result starts with a space because policyCaption appends it directly to "a second
// destination". With neither a required drive nor an enabled cloud it is empty, and the sentence
// still reads well.
QString secondName(const Status* status) {
  const bool cloud = cloudEnabled(status);
  if (anyRequiredDrive(status)) return cloud ? " (Google Photos and a backup)" : " (a backup drive)";
  return cloud ? " (Google Photos)" : "";
}

// Passes the progress on only if it concerns the asking box: its kind must be in `kinds` and, when
// a source is given, its source must equal it. Without a given source, progress from every source
// matches.
std::optional<ImportProgress> boxProgress(const std::optional<ImportProgress>& progress, const QStringList& kinds,
                                          const std::optional<QString>& source) {
  if (!progress || !kinds.contains(progress->kind.value_or(QString()))) return std::nullopt;
  if (source && progress->source != source) return std::nullopt;
  return progress;
}

PolicyCaption policyCaption(qint64 want, qint64 ceiling, bool stagingActive, const QString& secondName) {
  // Told as the Overview and the tray panel tell it.
  if (const auto shortfall = policyShortfall(want, ceiling))
    return {PolicyCaption::shortOfTarget, "⚠ " + policyShortfallText(*shortfall)};
  // Must precede the plain want == 1 test, which would otherwise catch it. Unless a shortfall was
  // reported, want 1 with ceiling 2 is a bonus copy, want 1 with ceiling 1 a single copy, and want
  // 2 gets the empty caption.
  if (want == 1 && ceiling >= 2) {
    return {PolicyCaption::bonusCopy,
            "You have a second destination" + secondName +
                ", but the policy requires only 1 copy — it's kept as a bonus. Require it so a photo isn't "
                "protected until it's in both places."};
  }
  if (want == 1) {
    return {PolicyCaption::singleCopy,
            stagingActive ? "With the local library off, each photo has one kept copy. Add a second destination and "
                            "raise this to 2 for real redundancy."
                          : "The local archive only. Add a backup drive or Google Photos, then raise this to 2 for "
                            "real redundancy."};
  }
  return {};
}

// canTurnOff matters only while the library is on; once it is off, the first sentence is used
// whatever its value.
QString libraryToggleCaption(bool keepsLibrary, bool canTurnOff) {
  if (!keepsLibrary) return "Off: photos are staged here, verified, and removed once your backups hold verified copies.";
  if (canTurnOff) {
    return "On: every photo stays here as one of its copies. Off: photos pass through and leave once your backups "
           "hold them.";
  }
  return "Add a backup drive or Google Photos to be able to turn this off.";
}

QString libraryTitle(bool keepsLibrary, bool stagingActive) {
  if (keepsLibrary) return "Library";
  return stagingActive ? "Staging on this computer" : "Keeping everything on this computer for now";
}

QString stagingCaption(const std::optional<StagingStatus>& staging) {
  QString suffix;
  // The suffix is prepared first because both the staged and the empty wording end with it.
  // Reaching 1 also proves that evicted holds a value, so it can be dereferenced.
  if (staging && staging->evicted.value_or(0) >= 1) {
    suffix = " · " + grouped(*staging->evicted) + " kept only on your backups";
  }
  // Without a staging section, or with 0 staged, the text falls through to "empty" below.
  if (staging && staging->staged.value_or(0) != 0) {
    const qint64 staged = *staging->staged;
    return counted(staged, "photo", "photos") + (staged == 1 ? " on its way (" : " on their way (") +
           humanBytes(staging->staged_bytes.value_or(0)) +
           ")" + suffix;
  }
  return "empty — every photo is protected elsewhere" + suffix;
}

// The verb travels with the noun so that counted picks both: "photo is" for 1, "photos are" for 2.
QString onlyOnBackupsText(qint64 count) {
  return counted(count, "photo is", "photos are") + " only on your backups, from when the library was off.";
}

// Verb and pronouns each follow the count: 1 gives "is", "It stays" and "it", while 2 gives "are",
// "They stay" and "them".
QString leftBehindText(qint64 count) {
  return counted(count, "photo", "photos") +
         " from before the library was turned off " + (count == 1 ? "is" : "are") +
         " still on this computer, and on your backups too. " + (count == 1 ? "It stays" : "They stay") +
         " unless you remove " + (count == 1 ? "it." : "them.");
}

// Makes folders comparable as text: "/mnt/a/../b/" becomes "/mnt/b", and a relative path is taken
// from the working directory. Symbolic links are not resolved, and the folder need not exist.
QString normalisedFolder(const QString& path) { return QDir::cleanPath(QDir(path).absolutePath()); }

// Gives a short word for the caption, a longer explanation, and a flag that is true for
// lostIdentity alone, the one case whose text suggests taking the drive back.
DriveAway driveAway(const MirrorStatus& drive) {
  const QString id = "“" + drive.id.value_or("backup") + "”";
  const QString folder = drive.path ? "“" + *drive.path + "”" : QStringLiteral("its folder");
  const QString reason = drive.not_connected_reason.value_or(QString());
  // Without a kind there is only the engine's own reason to show, which may be empty.
  if (!drive.not_connected_kind) return {"disconnected", reason, false};
  switch (*drive.not_connected_kind) {
    case DriveAbsence::notPluggedIn:
      return {"not plugged in",
              "Nothing is mounted at " + folder + ". Plug in the drive: its copies count again as soon as "
              "Quietframe sees it.",
              false};
    case DriveAbsence::lostIdentity:
      return {"not recognised",
              folder + " is there, but it doesn't carry the identity of " + id +
                  " (the drive may have been formatted, or its hidden .quietframe folder removed). If it is your "
                  "backup drive, take it back.",
              true};
    case DriveAbsence::otherDrive:
      return {"holds another drive",
              "Another Quietframe backup drive is mounted at " + folder + ", not " + id + ". Plug in " + id +
                  " instead. If two drives take turns at this folder, give them different names so that each "
                  "mounts in a folder of its own.",
              false};
    case DriveAbsence::clash: {
      // The engine names the one place the folder runs into. A drive that
      // holds another one is sound itself: the other one is what must move.
      const QString place = reason.isEmpty() ? folder + " is, or holds, a card, the library, Quietframe's own "
                                                        "folder or a watched folder"
                                             : reason;
      // The two clashes are told apart by the engine's wording alone, so this phrase has to match
      // the engine's text. If it doesn't, the advice below is given, which tells the user to drop
      // this drive.
      if (reason.contains(QStringLiteral(" holds backup drive "))) {
        return {"can't be used",
                place + ", so neither counts as a copy of its own. Move that drive's folder to a disk of its own, "
                        "or stop backing up to it (×).",
                false};
      }
      return {"can't be used",
              place + ", so it can't hold backups. Stop backing up to it (×) and add a folder on the backup drive "
                      "itself.",
              false};
    }
    case DriveAbsence::unreadable:
      // Ends the reason with a single full stop before the log sentence: "access denied" gains
      // one, "access denied." stays as it is.
      return {"can't be read",
              (reason.isEmpty() ? QString("Quietframe can't check the drive at ") + folder + "."
                                : reason.endsWith('.') ? reason : reason + ".") +
                  " The log (Open Log File) has the details.",
              false};
  }
  return {"disconnected", reason, false};
}

QString mirrorCaption(const MirrorStatus& drive, double now, const DriveSight& sight) {
  const qint64 pending = drive.pending.value_or(0);
  // What was just seen of the mount outranks the drive's status, which may still say connected.
  // lastKnownSince is dereferenced here, so whoever sets unmounted must set it too.
  if (sight.unmounted) {
    return "not plugged in now — its folder is no longer mounted (last known at " +
           clockTime(*sight.lastKnownSince, now) + ")";
  }
  QString text;
  // A full drive is told before the pending count, and only while connected; once away, the reason
  // for its absence matters more.
  if (drive.connected && drive.full) {
    text = "full · " + humanBytes(drive.full->free) + " free · " +
           counted(drive.full->waiting, "file", "files") + " (" + humanBytes(drive.full->waiting_bytes) + ") waiting";
  } else if (drive.connected) {
    text = pending > 0 ? "connected · " + counted(pending, "file", "files") + " behind"
                       : QString("connected · up to date");
  } else {
    text = driveAway(drive).word;
    if (drive.last_seen) text += " · last seen " + isoRelative(*drive.last_seen, now);
    if (pending > 0) text += " · " + counted(pending, "file", "files") + " waiting";
  }
  // Marks a caption built from an older status with the time it was known.
  if (sight.lastKnownSince) text += " · last known at " + clockTime(*sight.lastKnownSince, now);
  return text;
}

QString remoteDetail(const RemoteStatus& remote, double now) {
  QString location = remote.bucket;
  if (remote.prefix && !remote.prefix->isEmpty()) location += "/" + *remote.prefix;
  // Stops before the counts, so that the missing key is the one thing told about such a remote.
  if (!remote.authorized.value_or(false)) {
    return location + " · no access key on this computer — remove and add it again";
  }
  QStringList parts{location, QString("%1 verified").arg(remote.verified_copies.value_or(0))};
  const qint64 pending = remote.pending.value_or(0);
  if (pending > 0) parts << QString("%1 waiting").arg(pending);
  // The backlog includes the pending photos, so they are subtracted to avoid telling them twice:
  // backlog 10 with pending 3 gives "3 waiting" and "7 older not uploaded". A result of 0 or less
  // adds nothing.
  const qint64 older = remote.backlog.value_or(0) - pending;
  if (older > 0) parts << QString("%1 older not uploaded").arg(older);
  if (remote.last_sync) parts << "last sync " + isoRelative(*remote.last_sync, now);
  return parts.join(" · ");
}

}  // namespace qf::app::destinations
