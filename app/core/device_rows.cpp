/*
 * Turns the engine's status, the cards found mounted and the cameras seen into the rows and
 * sentences shown for them. The main path runs through deviceRows: a listed card gets either the
 * line of a stopped import or a verdict, which verdictNow admits only while it is current,
 * verdictSuffix words, and notSafeReason backs with a cause. Progress and stopped-import texts are
 * built from progress records instead. No state is kept between calls, and the current time
 * arrives in CardChecks. Most functions here are ladders of early returns, so the order of the
 * tests decides which message wins.
 */
#include "app/core/device_rows.h"

#include <QDir>
#include <QLocale>
#include <QSet>
#include <QStringList>

#include <algorithm>

#include "app/core/formatters.h"
#include "app/core/source_ids.h"

namespace qf::app {

// Tries the mounted cards first, then the watched folders, and works on the text of the source
// only when neither matches or there is no status.
QString progressSourceName(const ImportProgress& progress, const Status* status, const QString& home) {
  const QString source = progress.source.value_or(QString());
  if (status) {
    for (const MountedCard& card : status->mounted) {
      if (card.path == source) return card.name;
    }
    for (const FolderSourceStatus& folder : status->folders.value_or(QList<FolderSourceStatus>{})) {
      // Both sides are cleaned so that a trailing slash or a doubled one does not hide a match,
      // and the folder's tilde is expanded first because the source is compared as a full path.
      if (QDir::cleanPath(SourceIds::expandTilde(folder.path, home)) == QDir::cleanPath(source)) return folder.id;
    }
  }
  if (!source.contains('/')) return source;
  // Empty sections are skipped, so "/media/x/CARD/" still gives "CARD". A source made of slashes
  // alone has no last part and is returned whole.
  const QString last = source.section('/', -1, -1, QString::SectionSkipEmpty);
  return last.isEmpty() ? source : last;
}

StoppedImport stoppedImportOf(const ImportProgress& record) {
  StoppedImport stopped{record.source.value_or(QString()), record.imported, record.imported_before,
                        record.new_found, record.unchecked, QString()};
  // Only these two phases are carried over. For any other, `phase` stays unset, which
  // stoppedImportLine reads as an import that ended before its after-import steps.
  if (record.phase == QStringLiteral("reading again") || record.phase == QStringLiteral("deleting")) {
    stopped.phase = record.phase;
    stopped.deleted = record.deleted;
  }
  return stopped;
}

QString stoppedImportLine(const StoppedImport& stopped) {
  QString counts;
  // The four counts are used together or not at all: with one missing, the line keeps only how the
  // import ended and, if there is one, the phase part.
  if (stopped.imported && stopped.before && stopped.newFound && stopped.unchecked) {
    const QLocale locale;
    const bool allChecked = *stopped.unchecked == 0;
    // With 12 imported, 40 new found, 3 before and 5 unchecked this gives ": 12 of 40 new photos
    // found imported; 3 were imported before; 5 photos not checked yet". With 0 unchecked, "found"
    // and the last part drop out, since 40 is then the final number. The "all" wording also needs
    // a phase, so an import stopped while still copying reads "40 of 40".
    if (*stopped.newFound == 0)
      counts = allChecked ? QStringLiteral(": no new photos") : QStringLiteral(": no new photos found yet");
    else if (stopped.phase && allChecked && *stopped.imported == *stopped.newFound)
      counts = ": all " + counted(*stopped.newFound, "new photo", "new photos") + " imported";
    else
      counts = ": " + locale.toString(*stopped.imported) + " of " +
               counted(*stopped.newFound, "new photo", "new photos") + (allChecked ? "" : " found") + " imported";
    if (*stopped.before >= 1)
      counts += "; " + locale.toString(*stopped.before) + (*stopped.before == 1 ? " was" : " were") +
                " imported before";
    if (!allChecked) counts += "; " + counted(*stopped.unchecked, "photo", "photos") + " not checked yet";
  }
  if (stopped.phase) {
    // The first part after the ending takes a colon and later ones a semicolon, so the separator
    // depends on whether the counts above produced text.
    counts += counts.isEmpty() ? ": " : "; ";
    // An unknown count must not read as zero: files may be gone from the card, so only a recorded
    // 0 says that nothing was deleted.
    if (!stopped.deleted)
      counts += QStringLiteral("photos may have been deleted from the card");
    else if (*stopped.deleted == 0)
      counts += QStringLiteral("nothing deleted from the card");
    else
      counts += QLocale().toString(*stopped.deleted) + " deleted from the card";
  }
  const QString ended = stopped.cause.isEmpty() ? QStringLiteral("the import was stopped")
                                               : "the import ended unexpectedly (" + stopped.cause + ")";
  return ended + counts + " — not safe to format";
}

// Matches the caption's text, tick included. The tick is what keeps "NOT safe to format" and "not
// safe to format" from matching, so the wording in verdictSuffix and this string must change
// together. Captions with a caveat after the tick count as safe too.
bool rowSaysSafe(const DeviceRow& row) { return row.caption.contains(QStringLiteral("safe to format ✓")); }

QString afterImportStep(const ImportProgress& p) {
  // The empty result tells cardImportCaption that the record is not in an after-import step and
  // that it should go on to its other captions.
  if (p.phase != QStringLiteral("reading again") && p.phase != QStringLiteral("deleting")) return {};
  const QString step = p.phase == QStringLiteral("deleting") ? QStringLiteral("deleting")
                                                             : QStringLiteral("reading the card again");
  if (!p.done || !p.total) return step + "…";
  const QLocale locale;
  return step + " " + locale.toString(*p.done) + " of " + locale.toString(*p.total);
}

QString cardImportCaption(const std::optional<ImportProgress>& p) {
  if (p && p->phase == "scanning") return QStringLiteral("scanning the card…");
  if (p) {
    // Asked before the copy counts below, because a record in an after-import step can carry
    // `done` and `total` as well and would otherwise be shown as importing.
    if (const QString step = afterImportStep(*p); !step.isEmpty()) return step;
  }
  // A total of 0 is treated like a missing one, so the caption never reads "importing 0 of 0".
  if (p && p->done && p->total && *p->total > 0) {
    return QStringLiteral("importing %1 of %2 · %3 new (%4)")
        .arg(*p->done)
        .arg(*p->total)
        .arg(p->new_.value_or(0))
        .arg(humanBytes(p->bytes_new.value_or(0)));
  }
  return QStringLiteral("starting the import…");
}

namespace {

// The connected backup drives on the library's disk.
QStringList drivesOnLibraryDisk(const Status& status) {
  QStringList ids;
  if (!status.protection) return ids;
  for (const MirrorStatus& mirror : status.protection->mirrors) {
    // A drive counts only when it is connected and reported to share the library's device; an
    // unreported device is taken as separate.
    if (mirror.connected && mirror.same_device_as_archive.value_or(false)) ids << mirror.id.value_or("backup");
  }
  return ids;
}

// What the run that judged the card could not read, as the engine words it;
// empty when it read everything.
QString notReadReason(const CardSafety& safety) {
  // The first matching cause wins, from the broadest failure to the narrowest. A failed import or
  // an unread card speaks for the card as a whole, so it comes before counts of single photos and
  // folders.
  if (safety.import_failed.value_or(false))
    return QStringLiteral(" — the card's import failed: its photos may not all have been imported");
  const bool gone = safety.card_gone.value_or(false);
  if (safety.not_read.value_or(false)) {
    return gone ? QStringLiteral(" — the card went away before it was read: its photos were not imported")
                : QStringLiteral(" — the card could not be read: its photos were not imported");
  }
  // Unread photos and unlisted folders can occur together and are joined: 3 and 1 on a card that
  // went away give " — 3 photos could not be read, 1 folder could not be listed (was the card
  // removed?)".
  QStringList parts;
  if (const qint64 unread = safety.unread.value_or(0); unread >= 1)
    parts << counted(unread, "photo", "photos") + " could not be read";
  if (const qint64 unlisted = safety.unlisted.value_or(0); unlisted >= 1)
    parts << counted(unlisted, "folder", "folders") + " could not be listed";
  if (!parts.isEmpty()) return " — " + parts.join(", ") + (gone ? " (was the card removed?)" : "");
  if (const qint64 again = safety.unread_again.value_or(0); again >= 1)
    return " — " + counted(again, "photo", "photos") + " could not be read again — they were imported, nothing was deleted";
  // Reached only when no failed read was reported above, so the card's absence is the whole
  // explanation.
  if (gone) return QStringLiteral(" — the card went away before it was judged");
  if (safety.not_read_again && !safety.not_read_again->isEmpty())
    return " — nothing on it was deleted, as it could not be read again from the card itself: " +
           *safety.not_read_again;
  if (const qint64 kept = safety.kept_by_clear.value_or(0); kept >= 1)
    return " — its last clear kept " + counted(kept, "file", "files") + ", named in Quietframe's log";
  return {};
}

// The first file that is not what its copies hold, with its reason, and what
// to do; empty when there is none.
QString notAsImportedReason(const CardSafety& safety) {
  const QList<NotAsImported> files = safety.not_as_imported.value_or(QList<NotAsImported>{});
  if (files.isEmpty()) return {};
  QString line = " — " + files.first().name + ": " + files.first().why;
  // The first file is named in full and the others are only counted: three files give "(and 2
  // more)".
  if (files.size() > 1) line += " (and " + QLocale().toString(files.size() - 1) + " more)";
  return line + " — import the card again: when a second read agrees, its bytes become its copies; keep the card "
                "until then";
}

QString notSafeReason(const CardSafety& safety) {
  // Goes from a withdrawn verdict through reading failures and differing files to missing copies.
  // If nothing applies the result is empty, and the caption stays at a plain "NOT safe to format".
  if (safety.withdrawn) {
    QString line = " — its verdict is withdrawn: " + *safety.withdrawn;
    if (const qint64 deleted = safety.deleted.value_or(0); deleted >= 1)
      line += " (" + counted(deleted, "protected file was", "protected files were") + " deleted from it)";
    return line;
  }
  if (const QString notRead = notReadReason(safety); !notRead.isEmpty()) return notRead;
  if (const QString differs = notAsImportedReason(safety); !differs.isEmpty()) return differs;
  const qint64 unprotected = safety.unprotected.value_or(0);
  if (unprotected >= 1) {
    return " — " + counted(unprotected, "photo has", "photos have") + " fewer verified copies than your policy asks";
  }
  if (safety.files && *safety.files == 0) return QStringLiteral(" — Quietframe found no photos on it to check");
  return {};
}

QString notCheckedSince(double since, double now) {
  return " · not checked now (since " + clockTime(since, now) + ")";
}

// Builds the row from the mount alone, as no status entry describes the card. `known` therefore
// keeps its default of false, and the button runs a single import instead of offering trust.
DeviceRow foundCardRow(const FoundCard& card, const CardChecks& checks) {
  DeviceRow row;
  row.id = "card-" + card.path;
  row.icon = "sdcard";
  row.name = card.name;
  row.buttonLabel = "Import";
  row.args = {"run", card.path};
  row.caption = "found" + notCheckedSince(checks.mountedSince.value(card.path, checks.now), checks.now);
  return row;
}

// When the verdict was checked, as seconds since 1970; nothing when the
// engine did not say or its time stamp does not read.
std::optional<double> checkedAt(const CardSafety& safety) {
  return safety.checked_at ? engineTimeSeconds(*safety.checked_at) : std::nullopt;
}

// The verdict part of a mounted card's caption, by how current it is.
QString verdictNow(const MountedCard& card, const Status& status, const CardChecks& checks) {
  // This test comes first because a status asked for before the mount cannot describe the card now
  // in the slot, even if it lists the same path.
  if (checks.mountedSince.contains(card.path)) return notCheckedSince(checks.mountedSince.value(card.path), checks.now);
  if (!card.safety) return {};
  // With the engine silent, the verdict is only as fresh as the last status, so the caption gives
  // that time, or the current one when no status time is known.
  if (!checks.answering) return notCheckedSince(checks.statusAt.value_or(checks.now), checks.now);
  // Why the engine holds no verdict for the card as it is now is its word
  // about now, whenever the last check was.
  if (card.safety->checked == false) return verdictSuffix(card, status);
  if (const auto mounted = checks.mountedAt.find(card.path); mounted != checks.mountedAt.end()) {
    const std::optional<double> checked = checkedAt(*card.safety);
    // A card mounted at 1060 whose verdict was checked at 1000 shows "not checked now" since 1060;
    // a check at 1100 lets the verdict through.
    if (checked && *checked < *mounted) return notCheckedSince(*mounted, checks.now);
  }
  return verdictSuffix(card, status);
}

}  // namespace

QString verdictSuffix(const MountedCard& card, const Status& status) {
  if (!card.safety) return {};
  const CardSafety& safety = *card.safety;
  if (safety.checked == false) return " · not checked: " + safety.reason.value_or("its last import did not finish");
  // Nothing left on it to lose: what it held is proven and was deleted.
  if (safety.emptied.value_or(false) && safety.files.value_or(0) == 0)
    return QStringLiteral(" · emptied by Quietframe: its photos are protected");
  // Photos left behind by choice overrule the `safe` flag, so this has to stay above the tests of
  // it.
  if (safety.not_imported && *safety.not_imported >= 1) {
    return QStringLiteral(" · %1 left on the card by choice — NOT safe to format").arg(*safety.not_imported);
  }
  // An unset `safe` means that there is no verdict, which is different from false: nothing is said
  // instead of a warning.
  if (!safety.safe) return {};
  if (!*safety.safe) return " · NOT safe to format" + notSafeReason(safety);
  const qint64 copies = safety.copies.value_or(2);
  if (copies == 1) {
    // Where the single copy lies depends on the mode: in staging it is on the backup drive,
    // otherwise on this computer.
    const bool staging = status.staging && status.staging->mode == "staging";
    return staging ? " · safe to format ✓ — but the only copy is on your backup drive"
                   : " · safe to format ✓ — but the only copy is on this computer";
  }
  // At worst each drive on the library's disk holds one of the counted
  // copies: what is left may be a single disk's.
  const QStringList shared = drivesOnLibraryDisk(status);
  // With 3 copies and two such drives, 3 - 2 = 1 copy is sure to be elsewhere, which brings the
  // caveat; with one such drive 2 remain and the plain line below is used. The list must not be
  // empty, because the caveat names its drives.
  if (!shared.isEmpty() && copies - shared.size() <= 1) {
    return " · safe to format ✓ — but its copies may all be on one disk (“" + shared.join("”, “") +
           "” is on the library's disk)";
  }
  return QStringLiteral(" · safe to format ✓ (%1 verified copies)").arg(copies);
}

// Rows come out in a fixed order, and `listed` keeps a card that is both in the status and among
// the found ones from appearing twice.
QList<DeviceRow> deviceRows(const Status* status, const QStringList& connectedCameras,
                            const QList<BlockedCamera>& blockedCameras, const CardChecks& checks) {
  QList<DeviceRow> rows;
  QSet<QString> listed;
  if (status) {
    for (const MountedCard& card : status->mounted) {
      // Absence from `found` hides a card only together with `mountsChangedSince`. Where the
      // application does not look at mounts, `found` is empty, and the status's cards must still
      // be shown.
      const bool found = std::any_of(checks.found.begin(), checks.found.end(),
                                     [&](const FoundCard& f) { return f.path == card.path; });
      // A card the status lists from before the mounts changed, and that is
      // not mounted now, has gone.
      if (!found && checks.mountsChangedSince) continue;
      listed.insert(card.path);
      DeviceRow row;
      row.id = "card-" + card.path;
      row.icon = "sdcard";
      row.name = card.name;
      row.known = card.trusted;
      row.buttonLabel = card.trusted ? "Import" : "Always Import";
      row.args = {card.trusted ? "run" : "trust", card.path};
      row.caption = card.trusted ? "auto-imports" : "new card";
      // The stopped import replaces the verdict, so a card whose import was cut short does not
      // show an older "safe to format ✓" beside it.
      if (checks.stopped && checks.stopped->source == card.path)
        row.caption += " · " + stoppedImportLine(*checks.stopped);
      else
        row.caption += verdictNow(card, *status, checks);
      rows.append(row);
    }
  }
  for (const FoundCard& card : checks.found) {
    if (!listed.contains(card.path)) rows.append(foundCardRow(card, checks));
  }
  // Whether a camera is trusted is known only from the status, so without one the list ends with
  // the found cards.
  if (!status) return rows;
  const QList<QString> trusted = status->trusted_cameras.value_or(QList<QString>{});
  for (const QString& camera : connectedCameras) {
    const bool known = trusted.contains(camera);
    DeviceRow row;
    row.id = "cam-" + camera;
    row.icon = "camera";
    row.name = camera;
    row.caption = known ? "auto-imports" : "new camera";
    row.known = known;
    row.buttonLabel = known ? "Import" : "Always Import";
    row.args = {known ? "camera" : "trust-camera"};
    row.isCamera = true;
    rows.append(row);
  }
  for (const BlockedCamera& camera : blockedCameras) {
    DeviceRow row;
    // Uses the camera's number, not its name, so two blocked cameras of the same name keep
    // distinct ids. No label or arguments are set, which leaves the row without a button.
    row.id = "blocked-" + QString::number(camera.id);
    row.icon = "exclamationmark.triangle";
    row.name = camera.name;
    row.caption = camera.caption;
    row.blocked = true;
    rows.append(row);
  }
  for (const PendingCamera& pending : status->pending_cameras.value_or(QList<PendingCamera>{})) {
    // A pending camera that is connected already has its row from the loop over connected cameras.
    if (connectedCameras.contains(pending.model)) continue;
    DeviceRow row;
    row.id = "pend-" + pending.model;
    row.icon = "camera.badge.ellipsis";
    row.name = pending.model;
    row.caption = "new camera — not imported";
    row.buttonLabel = "Always Import";
    row.args = {"trust-camera"};
    rows.append(row);
  }
  return rows;
}

QList<TrustedRow> trustedRows(const Status* status) {
  QList<TrustedRow> rows;
  if (!status) return rows;
  for (const TrustedCard& card : status->trusted_cards) {
    // The two fallbacks run in opposite directions: the key that untrusts prefers the uuid, while
    // the text shown prefers the name. A card with uuid "1A2B" and name "EOS" is shown as "EOS"
    // but untrusted by "1A2B".
    const QString key = card.uuid.value_or(card.name.value_or("card"));
    const QString shown = card.name.value_or(card.uuid.value_or("card"));
    rows.append({"card-" + key, "sdcard", shown, "card", {"untrust", key}});
  }
  for (const QString& model : status->trusted_cameras.value_or(QList<QString>{})) {
    rows.append({"cam-" + model, "camera", model, "camera", {"untrust-camera", model}});
  }
  return rows;
}

}  // namespace qf::app
