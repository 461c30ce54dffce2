// RecordsBackup, the pass: one snapshot of the records written to a list of
// destinations (backup drives, remotes), with the outcomes reported and
// recorded in the ledger, and the retention rule that thins a destination's
// dated history.
//
// A destination is anything that can take the prepared snapshot and say how
// it went (RecordsDestination); the drive writer is in
// records_drive_copies.h. A pass makes exactly one snapshot however many
// destinations it serves.
//
// History names are days "yyyy-MM-dd" in local time (dayText), or a day
// followed by "-before-drop"; a file or object of a history is the name
// followed by ".db".
//
// Thread safety: the pure operations (dayText, isoWeek, prunable) may run on
// any thread. A pass runs on its caller's thread, blocks it, and follows the
// manifest's rule (one thread at a time per Manifest).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/protection/records_ledger.h"
#include "engine/protection/records_snapshot.h"

namespace qf::RecordsBackup {

// ---- Days and retention ----

inline constexpr std::string_view beforeDropSuffix = "-before-drop";

// The day of `d` in local time, "yyyy-MM-dd": the name of that day's copy.
std::string dayText(Date d);

// The ISO 8601 week of a day name read as a local date: year-for-week-of-year
// and week-of-year, written "<year>-<week>" in decimal without padding
// ("2024-12-30" gives "2025-1"). Nothing when the name is no day.
std::optional<std::string> isoWeek(std::string_view dayName);

// The history names (without ".db") to delete:
//  - before-drop names, newest (descending text order) first: all but the
//    first two;
//  - day names (read by dayText's form), descending: the first seven stay;
//    after them a name stays only when its ISO week is not among the weeks
//    already kept and fewer than four weeks are kept (the seven newest do
//    not count toward the four);
//  - any other name is never deleted.
// Gives the before-drop names to delete, then the day names to delete, each
// in descending order.
std::vector<std::string> prunable(const std::vector<std::string>& names);

// ---- Destinations and the pass ----

// What writing to one destination gave, for the report and the ledger.
struct DestinationResult {
  Outcome outcome;
  // The photo count the destination held before the write, as its writer
  // knew it (the ledger's previousFiles).
  std::optional<int64_t> previousFiles;
  // The destination's new history, for destinations whose history lives in
  // the ledger; absent leaves the entry's history as it was.
  std::optional<std::vector<std::string>> history;
};

// One place the records are copied to.
class RecordsDestination {
 public:
  virtual ~RecordsDestination() = default;

  // The destination id: the ledger key and the label of warning lines.
  virtual const std::string& id() const = 0;
  // The ledger kind: "drive" or "s3".
  virtual std::string_view kind() const = 0;
  // Writes the prepared snapshot. `entry` is the destination's ledger entry
  // as read for this pass (absent when it has none); `now` the pass's date.
  // Nothing means the destination was skipped: no line, no ledger change.
  virtual std::optional<DestinationResult> write(const Prepared& prepared,
                                                 const std::optional<Ledger::Entry>& entry,
                                                 Date now) = 0;
};

// When the ledger is written during a pass.
enum class LedgerWrites {
  oncePerPass,     // one update after every destination (drives)
  perDestination,  // one update after each destination, the entry read afresh before it
};

using PassClock = std::function<Date()>;

// One pass over `destinations`, in order:
//  1. none: nothing at all (no snapshot, no ledger change);
//  2. prepare(manifest); when it fails, "WARNING: records not backed up: "
//     and the problem's description go to standard error, the ledger's
//     problem is set to the description (entries stay) and the pass ends;
//  3. now = clock() (the system clock when empty), taken once;
//  4. each destination writes (given its ledger entry), report() prints its
//     outcome's line, and its result is recorded under its id and kind with
//     the problem cleared — after each destination or once at the end, as
//     `writes` says;
//  5. the snapshot is discarded.
// Never fails.
void backUp(const Manifest& manifest,
            const std::vector<std::unique_ptr<RecordsDestination>>& destinations,
            LedgerWrites writes, const PassClock& clock = {});

}  // namespace qf::RecordsBackup
