/*
 * Derives the health headline, its detail and the last-run line from one status document, keeping
 * nothing between calls. healthState goes through its cases in a fixed order and returns at the
 * first match, so the order of the tests is the ranking of the messages. eligibleDestinationCount
 * feeds policyShortfall, whose result shapes both the headline and the number of copies in
 * healthDetail, which keeps the two in agreement. Functions that take a status pointer have an
 * answer for null; those that take a reference need a document.
 */
#include "app/core/health_text.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>

#include "app/core/damaged_records.h"

namespace qf::app {

// A card that has a verdict is left out even when it is not approved. uncheckedCards asks for a
// verdict, so no card is in both lists.
QStringList waitingCards(const Status& status) {
  QStringList names;
  for (const MountedCard& card : status.mounted) {
    if (!card.trusted && !card.safety) names << card.name;
  }
  return names;
}

QStringList uncheckedCards(const Status& status) {
  QStringList names;
  for (const MountedCard& card : status.mounted) {
    if (card.safety && card.safety->checked == false) names << card.name;
  }
  return names;
}

HealthState healthState(const Status* status, bool importing) {
  // Has to come first, because the cases below dereference status.
  if (!status) return {"questionmark.circle", HealthColour::secondary, "Starting…"};
  // Stays null when there is no attention item, which the isNull test below relies on.
  const QString severity =
      status->attention && !status->attention->isEmpty() ? status->attention->first().severity : QString();
  if (manifestDamage(status)) return {"exclamationmark.shield.fill", HealthColour::red, "Records damaged"};
  if (severity == "error") return {"exclamationmark.shield.fill", HealthColour::red, "Action required"};
  if (importing) return {"arrow.triangle.2.circlepath", HealthColour::secondary, "Importing…"};
  // Cards rank below errors and a running import but above a warning, so a waiting card hides
  // "Attention needed".
  const QStringList waiting = waitingCards(*status);
  if (waiting.size() == 1) return {"sdcard", HealthColour::orange, "A new card is waiting: " + waiting.first()};
  if (waiting.size() > 1) return {"sdcard", HealthColour::orange, "New cards are waiting: " + waiting.join(", ")};
  const QStringList unchecked = uncheckedCards(*status);
  if (!unchecked.isEmpty()) return {"sdcard", HealthColour::orange, "Not checked now: " + unchecked.join(", ")};
  if (severity == "warning") return {"exclamationmark.shield.fill", HealthColour::orange, "Attention needed"};
  // An item that gets here is neither an error nor a warning, yet it still holds back the green
  // headline.
  if (!severity.isNull()) return {"info.circle.fill", HealthColour::secondary, "For your attention"};
  // An empty archive protects nothing yet: saying so would be a false promise.
  if (status->manifest.files <= 0) return {"photo.on.rectangle", HealthColour::secondary, "Nothing imported yet"};
  if (const auto shortfall = policyShortfall(status))
    return {"exclamationmark.shield.fill", HealthColour::orange, policyShortfallTitle(*shortfall)};
  // Green is what remains when each case above has declined; a new condition that should prevent
  // it must return earlier.
  return {"checkmark.shield.fill", HealthColour::green, "Everything is protected"};
}

std::optional<PolicyShortfall> policyShortfall(qint64 wanted, qint64 places) {
  // Without a place besides it, the library's copy counts even in pass-through.
  const qint64 counts = std::max<qint64>(1, places);
  if (counts >= wanted) return std::nullopt;
  return PolicyShortfall{places, counts, wanted};
}

std::optional<PolicyShortfall> policyShortfall(const Status* status) {
  if (!status || !status->protection) return std::nullopt;
  return policyShortfall(status->protection->required_copies, eligibleDestinationCount(status));
}

QString policyShortfallTitle(const PolicyShortfall& s) {
  return "Protected with " + counted(s.counts, "copy", "copies") + ", not " + QString::number(s.wanted);
}

QString policyShortfallText(const PolicyShortfall& s) {
  return "You have " + QString::number(s.places) + " independent destination" + (s.places == 1 ? "" : "s") +
         " — a photo counts as protected with " + counted(s.counts, "verified copy", "verified copies") +
         " until you add a backup drive or Google Photos to reach " + QString::number(s.wanted) + ".";
}

qint64 eligibleDestinationCount(const Status* status) {
  if (!status) return 1;
  // Active staging takes the library out of the count, so the sum can be 0; policyShortfall raises
  // that to one counted copy.
  qint64 count = status->staging && status->staging->active ? 0 : 1;
  if (status->protection) {
    for (const MirrorStatus& mirror : status->protection->mirrors) {
      if (mirror.required.value_or(true)) ++count;
    }
  }
  // The engine asks for a copy in Google Photos as soon as its sync is on,
  // signed in or not.
  if (status->cloud && status->cloud->enabled.value_or(false)) ++count;
  for (const RemoteStatus& remote : status->remotes.value_or(QList<RemoteStatus>{})) {
    // Absent fields lean opposite ways: without `required` the remote is taken as required,
    // without `authorized` it is not counted.
    if (remote.required.value_or(true) && remote.authorized.value_or(false)) ++count;
  }
  return count;
}

QString healthDetail(const Status* status, double now) {
  if (!status) return {};
  const QLocale locale;
  QStringList pieces;
  if (status->protection && status->protection->total > 0) {
    const Protection& p = *status->protection;
    if (p.required_copies > 1 || !p.mirrors.isEmpty()) {
      const auto shortfall = policyShortfall(status);
      // Under a shortfall the policy's own number is out of reach, so the counted one is shown: 2
      // wanted with 1 place prints "1+ verified copies".
      const qint64 n = shortfall ? shortfall->counts : p.required_copies;
      pieces << QStringLiteral("%1 of %2 files at %3+ verified copies")
                    .arg(locale.toString(p.fully_protected), locale.toString(p.total))
                    .arg(n);
    } else {
      pieces << "every photo has a verified copy in your library";
    }
  }
  // Stricter than the destination count: the cloud must be signed in as well as on before its
  // confirmations are shown.
  if (status->cloud && status->cloud->enabled.value_or(false) && status->cloud->authorized.value_or(false)) {
    pieces << locale.toString(status->cloud->confirmed.value_or(0)) + " cloud-confirmed";
  }
  if (status->archive_health && status->archive_health->last_full_audit_at) {
    pieces << "last re-checked " + isoRelative(*status->archive_health->last_full_audit_at, now);
  }
  return pieces.join(" · ");
}

std::optional<QString> lastRunLine(const Status* status, double now) {
  if (!status || !status->last_run) return std::nullopt;
  const LastRun& run = *status->last_run;
  const QString time = relativeTime(run.finished_at, now);
  // Errors are tested first, so a run with 40 imported items and 1 error reports only the error.
  if (run.errors >= 1) return "Last import had " + counted(run.errors, "error", "errors") + " · " + time;
  if (run.imported < 1) return "Nothing new · " + time;
  return "Imported " + counted(run.imported, "item", "items") + " (" + humanBytes(run.bytes) + ") · " + time;
}

}  // namespace qf::app
