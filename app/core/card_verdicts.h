// The cards whose last verdict is NOT safe to format, kept while no later
// run judged them: a card pulled in the middle of its import, or judged and
// then taken out, still holds photos the user must not format away, whatever
// the run of the next card says. Each is known by its path (where it was
// mounted), told by its name and the words of its verdict.
#pragma once

#include <QList>
#include <QString>

#include "app/core/status.h"

namespace qf::app {

struct OutstandingVerdict {
  QString path;
  QString name;
  QString words;  // "DO NOT FORMAT — 2,615 photos could not be read"
  bool operator==(const OutstandingVerdict&) const = default;
};

class CardVerdicts {
 public:
  // The path under which a card the engine lists as away is kept.
  static inline const QString kAwayPrefix = QStringLiteral("away:");

  // The verdicts `status` holds for its mounted cards: a not-safe one is
  // kept, a safe one (or a card emptied by Quietframe) ends what was kept;
  // a card the engine holds no verdict for as it is now keeps its last.
  // The cards it lists as away ("away_cards") are kept as it words them,
  // in place of what was kept of them under their name.
  void noteStatus(const Status& status);
  // The line of a run that read the card at `path`: a "DO NOT FORMAT" part
  // is kept as its verdict, a safe verdict ends what was kept.
  void noteRunLine(const QString& path, const QString& name, const QString& line);
  // A verdict in words of the application's own (an import that ended early).
  void note(const QString& path, const QString& name, const QString& words);

  // Those kept, in the order they came.
  const QList<OutstandingVerdict>& all() const { return kept_; }
  // Those kept for cards `status` does not list as mounted (all without a
  // status): no row of a connected card tells them.
  QList<OutstandingVerdict> away(const Status* status) const;

 private:
  void forget(const QString& path);

  QList<OutstandingVerdict> kept_;
};

}  // namespace qf::app
