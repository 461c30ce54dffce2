// Runner::runCards: the card and watched-folder run. Imports every mounted
// memory card (a volume holding a DCIM folder) and every connected watched
// folder, or exactly the given sources, into the archive; proves the copies;
// tells for each card whether it may be formatted; and takes the end-of-run
// steps. The launch agent starts it with `autoStart` on every mount.
//
// Order: state lock (held: "another import is already running; exiting",
// 0; for named sources StateOpen::runLockRefused, 1; the automatic run
// waits for it, StateOpen::Holder::automaticRun, and then leaves out each
// card a run has judged since it started: "CARD was read by the run this
// one waited for; its verdict stands"), sources, a failed
// check kept for the manifest ("ERROR: the manifest PATH is damaged ...",
// 1), manifest ("ERROR: cannot open manifest PATH: REASON", 1),
// with no source the drive catch-up and the restore of archive files found
// damaged (automatic, then the manifest's check when due; 1 when a damaged
// archive file within reach of a sound copy was not restored) or "no SD card
// found ..." (0), the "auto_import" setting and the
// trusted cards (automatic only; a card left out while "cards.json" is
// damaged: "ERROR: PATH is damaged (REASON) — it trusts no card ..." and the
// run ends with 1), the
// imports with one "sessions" row each, with "delete_from_card_after_import"
// and a card among them the manifest's check when one is due (once a day;
// damaged: "ERROR: the manifest PATH is damaged (PROBLEM) — nothing was
// judged or deleted; ...", "DO NOT FORMAT CARD — the records failed their
// check: nothing on it was judged or deleted" for each card, the summary
// ending " · DO NOT FORMAT — the records failed their check", and 1), the
// restore of archive files found
// damaged from sound copies (repairArchive; one that fails counts as an
// error), "last_run.json", the uploads (the
// run's files, and the offsite copies that hold back the verdicts of its
// sources), the card steps (card_steps.h; a damaged page met by their reads
// ends them with that sentence, before any verdict with the "DO NOT FORMAT"
// line above for each card, and the run with 1), the purge, the staging
// eviction, "last_run.json" again with the errors counted since, the summary
// line (run_summary.h; summaryVerdicts) with its notification, and without a
// delete the manifest's check when due (damaged: "ERROR: the manifest PATH is
// damaged ...", 1). A dry run imports nothing and
// leaves out everything after the imports but the summary.
//
// A card gone, or no longer the mount the run found it on, when its import
// is to begin is not read: "ERROR CARD: the card went away before it was
// read", an error, and its verdict says so. The importer's ERROR and WARNING
// lines go to standard error and to the log.
//
// A run that found its sources itself (no sources given, not a dry run)
// looks for cards once more after its summary, and reads each card that
// came while it ran and that no run has judged since it started ("card CARD
// came while this run was on; reading it"), admitted as the first ones were,
// in a round of its own with its own verdicts and summary line; until no
// new card is found, or a round found the records failing a check. So a card inserted during a run is read though the
// mount agent starts one run at a time.
//
// Each card's verdict names the media files in the folders on it that no
// run reads (MediaScanner::passedOver, looked at as the run first looks at
// the card again).
//
// The lock is held until the process ends. Runs on the caller's thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/runs/card_steps.h"
#include "engine/runs/peers.h"

namespace qf::Runner {

struct CardRunOptions {
  std::optional<std::vector<std::string>> sources;  // absent: find cards and watched folders
  std::optional<std::set<std::string>> only;       // chosen paths relative to the source
  bool autoStart = false;                          // "--auto"
  // The user named the sources ("run CARD"): another run holding the lock
  // leaves them unread, which is a failure (StateOpen::Holder::namedRun).
  bool named = false;
  bool dryRun = false;
  Peers peers;
  // Test seams of the card steps (card_steps.h); empty: the system's eject.
  std::function<std::optional<std::string>(const std::string&)> eject;
  // Test seam: called with the source as its import returns, inside the step
  // that catches what the import throws; empty: nothing.
  std::function<void(const std::string&)> afterImport;
};

// Gives the exit code: 1 when the settings are at fault (StateOpen::settings:
// nothing is touched, not even the log), when the manifest cannot be opened
// or fails its check, a card was left out for a damaged "cards.json", or the
// run counted an import error (a card skipped for lack of staging room
// counts), an upload error (end_of_run.h: uploadErrors) or an error of the
// card steps (a file that could not be read again before its delete, one
// the delete kept: CardStepsResult::errors), else 0. What
// counts as media is the settings' (Config::media()), for the import, the
// staging room, the verdict and the delete alike. A source's pass or the
// uploads that throw are logged and counted as errors (guarded_step.h), and
// the run goes on; a source whose pass threw keeps its files, and its
// verdict (stored for a card, in place of an earlier one) is not safe: "DO
// NOT FORMAT CARD — the card's import failed: its photos may not all have
// been imported".
int runCards(const std::string& stateDir, const CardRunOptions& options);

}  // namespace qf::Runner
