/*
 * Maintains one list of outstanding verdicts, fed by status documents, by the closing lines of
 * runs and by direct notes. Adding a verdict first drops the older one for the same path and then
 * appends, so a card judged again moves to the end. Cards that are away are keyed by a prefixed
 * name, and noteStatus handles them before the mounted ones.
 */
#include "app/core/card_verdicts.h"

#include <QStringList>

#include <algorithm>

#include "app/core/device_rows.h"
#include "app/core/result_line.h"

namespace qf::app {

void CardVerdicts::forget(const QString& path) {
  kept_.removeIf([&](const OutstandingVerdict& v) { return v.path == path; });
}

void CardVerdicts::note(const QString& path, const QString& name, const QString& words) {
  if (path.isEmpty()) return;
  forget(path);
  kept_.append({path, name, words});
}

void CardVerdicts::noteStatus(const Status& status) {
  // The engine keeps the verdicts of the cards that are away: what it says
  // of them replaces what was kept, also across a restart of the window.
  kept_.removeIf([](const OutstandingVerdict& v) { return v.path.startsWith(kAwayPrefix); });
  for (const AwayCard& card : status.away_cards.value_or(QList<AwayCard>{})) {
    const QString suffix = verdictSuffix(MountedCard{QString(), card.name, card.uuid, true, card.safety}, status);
    if (!suffix.contains(QStringLiteral("NOT safe to format")) && !suffix.contains(QStringLiteral("not checked")))
      continue;
    // The entry from when the card was mounted has another path, so only the name links the two:
    // "/m/H9CCARD" gives way to "away:H9CCARD".
    kept_.removeIf([&](const OutstandingVerdict& v) { return v.name == card.name; });
    kept_.append({kAwayPrefix + card.name, card.name, suffix.mid(QStringLiteral(" · ").size())});
  }
  for (const MountedCard& card : status.mounted) {
    if (!card.safety || card.safety->checked == false) continue;
    const QString suffix = verdictSuffix(card, status);
    // An empty suffix changes nothing; one that has text but not these words ends the entry.
    if (suffix.contains(QStringLiteral("NOT safe to format")))
      note(card.path, card.name, suffix.mid(QStringLiteral(" · ").size()));
    else if (!suffix.isEmpty())
      forget(card.path);
  }
}

void CardVerdicts::noteRunLine(const QString& path, const QString& name, const QString& line) {
  if (path.isEmpty()) return;
  const QStringList parts = line.split(QStringLiteral(" · "));
  const auto notSafe = std::find_if(parts.begin(), parts.end(), [](const QString& part) {
    return part.startsWith(QStringLiteral("DO NOT FORMAT"));
  });
  // A line with neither kind of verdict, such as "imported 2 new (1 KiB)", leaves the list as it
  // was.
  if (notSafe != parts.end())
    note(path, name, *notSafe);
  else if (withoutSafeVerdict(line))
    forget(path);
}

QList<OutstandingVerdict> CardVerdicts::away(const Status* status) const {
  QList<OutstandingVerdict> out;
  for (const OutstandingVerdict& v : kept_) {
    const bool mounted = status && std::any_of(status->mounted.begin(), status->mounted.end(),
                                               [&](const MountedCard& card) { return card.path == v.path; });
    if (!mounted) out.append(v);
  }
  return out;
}

}  // namespace qf::app
