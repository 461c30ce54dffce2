// The health headline and detail, the last-run line and the number of places
// that can hold a counted copy, derived from the status document on every
// read.
#pragma once

#include <QString>

#include <optional>

#include "app/core/formatters.h"
#include "app/core/status.h"

namespace qf::app {

enum class HealthColour { secondary, green, orange, red };

struct HealthState {
  QString icon;
  HealthColour colour = HealthColour::secondary;
  QString title;
  bool operator==(const HealthState&) const = default;
};

// What the headline says, first that applies: "Starting…" without a status
// document; "Records damaged" when the first attention item (the engine lists
// the most severe first) is "manifest_damaged"; "Action required" when it is
// another error; "Importing…" while `importing`; that a
// new card waits (one mounted, not approved and never judged); "Not checked
// now: NAME" while the engine holds no verdict for a mounted card as it is
// now (uncheckedCards); "Attention
// needed" for a first warning, "For your attention" for any other first item;
// "Nothing imported yet" while the archive holds no file; under a policy the
// destinations cannot meet (policyShortfall), "Protected with N copy, not M";
// else "Everything is protected".
HealthState healthState(const Status* status, bool importing = false);

// A protection policy that asks for more copies than there are places to
// hold one that counts: the engine then counts a photo protected with one
// copy in each place (`counts`), never more than there are.
struct PolicyShortfall {
  qint64 places = 0;  // eligibleDestinationCount
  qint64 counts = 0;  // the copies a photo needs now
  qint64 wanted = 0;  // what the policy asks
  bool operator==(const PolicyShortfall&) const = default;
};
// Nothing when the places are enough, or without a status document.
std::optional<PolicyShortfall> policyShortfall(const Status* status);
std::optional<PolicyShortfall> policyShortfall(qint64 wanted, qint64 places);
// What counts now and what makes the policy count, one sentence told alike
// wherever the policy is: "You have 1 independent destination — a photo
// counts as protected with 1 verified copy until you add a backup drive or
// Google Photos to reach 2."
QString policyShortfallText(const PolicyShortfall& shortfall);
// The headline in its place: "Protected with 1 copy, not 2".
QString policyShortfallTitle(const PolicyShortfall& shortfall);

// The mounted cards the engine holds no verdict for as they are now (their
// last import did not finish, or photos came on them since).
QStringList uncheckedCards(const Status& status);

// The mounted cards that wait for the user: not approved, and with no verdict
// (their photos were never imported or judged).
QStringList waitingCards(const Status& status);

// The places that can hold a copy that counts: the library (unless
// pass-through is in force), each required backup drive, the photo cloud when
// it is on and signed in, each required remote that holds credentials. 1
// without a status document.
qint64 eligibleDestinationCount(const Status* status);

// Up to three pieces joined by " · ": protection, cloud confirmations, the last
// full re-check. Empty without a status document.
QString healthDetail(const Status* status, double now = nowSeconds());

// "Last import had N errors · …", "Nothing new · …" or
// "Imported N items (size) · …"; nothing without a last run.
std::optional<QString> lastRunLine(const Status* status, double now = nowSeconds());

}  // namespace qf::app
