// StateOpen: the one way a command or a run opens a state directory: its
// settings, its run lock and its manifest ("manifest.db"), each refused with
// the one line that tells the user why it cannot be used. The lines come from
// ManifestHealth and Config, so the same fault reads the same everywhere.
//
// The two kinds of caller report a refusal differently, and the functions
// are named for them:
//   a command   writes the line to standard error (an open manifest that
//               fails also ends the process with 1);
//   a run       (camera, card, photo library, verify-and-clear, sync) logs
//               "ERROR: " and the line through StateFiles, removes its own
//               progress record and gives nothing.
//
// Thread safety: stateless free functions; each runs on its caller's thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/config.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_side_files.h"
#include "engine/core/result.h"
#include "engine/core/state_files.h"

namespace qf::StateOpen {

// How long the statements of a command or a run wait for a lock that another
// engine process holds (an import writing while the application asks for the
// status) before they fail.
inline constexpr std::chrono::seconds lockWait{10};

// "manifest.db" in the state directory.
std::string manifestPath(const std::string& stateDir);

// What the opener means to do with the manifest.
enum class Use {
  // Only reads: the open writes nothing when the schema is current (no
  // archive backfill; the next other command runs it).
  toRead,
  // Records or changes what the user asked for, but gives no verdict.
  toWrite,
  // Imports, judges, gives counts the user acts on, or deletes: toWrite,
  // refused before the open while the file's last check failed, and checked
  // once opened when a check is due (ManifestHealth::checkIfDue: once a day).
  // Its reads are then asked for damage before a verdict, a count or a
  // delete (runReadsSound, commandReadsSound).
  checked,
  // Deletes from a card or a camera (a clear, verify_clear.h): as checked,
  // but the check when due is SQLite's whole one
  // (ManifestHealth::wholeCheckIfDue).
  toDelete,
};

// The side files of the manifest at `path`, judged before anything opens it:
// the first that is not the manifest's own (ManifestSideFiles::stray), a
// refused "-journal" remembered (RefusedJournal::remember), or nothing. Every
// opening below asks it first; "status" and the restores ask it themselves.
std::optional<ManifestSideFiles::Stray> refusedSideFile(const std::string& path);

// The manifest at `path`, its statements waiting up to lockWait, or the line
// that says why it cannot be used. Before anything opens it: a "-wal" or
// "-journal" beside it that is not its own (refusedSideFile,
// ManifestSideFiles::refusalLine; neither file is touched), the line saying
// that a write of this engine that was stopped halfway waits to be rolled
// back when the rollback cannot be done (ManifestRecovery::settle), and,
// once a refused journal is gone (RefusedJournal::remembered), SQLite's
// whole check of the file (ManifestHealth::wholeCheckAndKeep): the damaged
// sentence (kept as a failed check, the refusal forgotten) or the one
// saying the check could not run (the refusal kept); a sound file has its
// refusal forgotten. Then "cannot open manifest PATH: REASON"
// (ManifestHealth::cannotOpenLine), the damaged sentence when an open that
// writes met a damaged page (kept as a failed check) or, for Use::checked
// and Use::toDelete, the check's sentence.
Result<std::unique_ptr<Manifest>, std::string> openAt(const std::string& path, Use use);

// For a command: the manifest of `stateDir` (or at `path`, a "--db" value) as
// openAt gives it; when it gives a line, writes it to standard error and ends
// the process with 1.
std::unique_ptr<Manifest> commandManifest(const std::string& stateDir, Use use);
std::unique_ptr<Manifest> commandManifestAt(const std::string& path, Use use);

// For "status", once refusedSideFile found nothing: the manifest at `path`
// as commandManifestAt gives it with Use::toRead (a write that was stopped
// halfway rolled back first, or the line saying that it waits is the
// refusal: no document is built from its pages; damage the whole check
// after a refusal finds is kept and told as a failed check); but a file
// whose last check failed, or whose open met a damaged page (kept as a failed check), is opened read-only without any
// schema step, so that the document can still tell the damage and nothing is
// written into the file; so is a file that holds records of an earlier
// version (ManifestSchema::olderRecords), read as it stands: its upgrade is
// the work of the next run or sync. Other failures end the process as
// commandManifestAt.
std::unique_ptr<Manifest> commandStatusManifestAt(const std::string& path);

// An open that upgrades older records (ManifestSchema::olderRecords) goes
// through every row, about a minute for a million photos. The opens of the
// runs, of the direct forms of "run" and "sync" and of a command doing a
// run's work tell it: before it, "upgrading the records of N photos to this
// version of Quietframe (about a minute for a million photos) ...", after
// it, "records of N photos upgraded in S s"; a run's progress record says
// {"kind": "upgrade", "phase": "upgrading", "total": N} meanwhile, written
// again every second, and is removed after it.

// For a command that does a run's work ("trust-drive"): the manifest of the
// state directory as commandManifest gives it, an upgrade told as a run
// tells it, to standard output, the log and the progress record.
std::unique_ptr<Manifest> commandManifest(StateFiles& state, Use use);

// For the direct forms, which work without the state directory's lock: first
// takes the exclusive lock of the database file itself (FileLock::take) and
// holds it until the process ends, so that no two imports or syncs ever work
// on one manifest at once; then opens it as commandManifestAt with
// Use::toWrite. When another process holds the lock, writes one sentence
// saying so to standard error and ends the process with 1; when the lock file
// cannot be opened, "cannot open manifest PATH: REASON" and 1. An upgrade is
// told on standard output.
std::unique_ptr<Manifest> lockedCommandManifestAt(const std::string& path);

// For a run: the manifest of the state directory as openAt gives it, an
// upgrade told in the log and the progress record, or nothing after logging
// "ERROR: " and the line and removing this process's progress record.
std::unique_ptr<Manifest> runManifest(StateFiles& state, Use use);

// For a card run that opened its manifest Use::toWrite, at its end, after its
// verdicts and deletes: whether the manifest passes
// ManifestHealth::checkIfDueAfterVerdicts (a failed check kept, or a due
// check that fails). When not, logs and removes the progress record as
// runManifest and gives false.
bool runManifestSound(StateFiles& state, const Manifest& manifest);

// For such a run that may delete from a card, after its imports and before
// its verdicts: the same with ManifestHealth::wholeCheckIfDue, whose
// sentences say that nothing was judged or deleted.
bool runManifestSoundBeforeVerdicts(StateFiles& state, const Manifest& manifest);

// For such a run before it opens the manifest: when the file's last check
// failed, logs and removes the progress record as runManifest and gives true.
bool runRefusesFailedCheck(StateFiles& state);

// For a run after the reads of a verdict, a count or a delete: false after
// logging "ERROR: " and the damaged sentence when the manifest's connection
// met a damaged page (ManifestHealth::damageMet, kept as a failed check).
bool runReadsSound(StateFiles& state, const Manifest& manifest);

// The same for a command: writes the sentence to standard error and ends the
// process with 1.
void commandReadsSound(const Manifest& manifest);

// The settings of `stateDir`, or nothing after writing one line to standard
// error when the settings file is at fault (Config::loadChecked), for a command
// and a run alike:
//   ERROR: cannot use the settings: FILE: "MEMBER" REASON — nothing was done;
//   correct that member (or remove it to use its default) and try again
// (for a whole file at fault: "FILE REASON — nothing was done; correct the
// file (or remove it to start from the default settings) and try again").
// Settings that cannot be read never lower what an importing, uploading,
// judging or deleting command protects: it stops before it touches anything.
// No settings file is a first run with the defaults.
std::optional<Config> settings(const std::string& stateDir);

// The settings line above, without "ERROR: " and the line feed.
std::string refusalText(const SettingsFault& fault);

// Printed by a command when another run holds the state directory's lock.
inline constexpr const char* runLockHeld = "an import or sync is running — try again when it's done\n";

// Who takes the run lock, which decides how a refusal is told.
enum class Holder {
  // Prints runLockHeld to standard output when another run holds the lock,
  // else "cannot take the run lock: " and the system's error (naming the lock
  // file) to standard error.
  command,
  // Logs "another import is already running; exiting" when another run
  // holds the lock (nothing to do: exit status 0); for any other reason logs
  // "ERROR: cannot take the run lock: " and the system's error, naming the
  // lock file (exit status 1).
  run,
  // As run, for the run started with no one watching ("run --auto"): a
  // refusal other than a held lock is also kept for "status"
  // (RunLockFailure::keep), and a lock granted clears a kept one. When
  // another run holds the lock it waits for it (runLockWaitLine), as the
  // card it was started for must be read; at the deadline
  // (runLockWaitLimit) it gives up, logged with runLockWaitEnded and kept
  // for "status" (exit status 1).
  automaticRun,
  // As run, for a run the user asked for by name (a clear, a run of the
  // sources named): another run holding the lock leaves undone what was
  // asked, so it logs runLockRefused (exit status 1).
  namedRun,
};

// Logged by a namedRun holder when another run holds the lock.
inline constexpr const char* runLockRefused =
    "ERROR: another import is already running \xE2\x80\x94 nothing was done; try again when it has finished";

// The outcome of holdRunLock: whether the lock is held, else the exit status
// that tells the refusal (0 only when another run holds the lock and the
// holder is a run or the automatic run).
// Logged by the automatic run when it waits for another run's lock.
inline constexpr const char* runLockWaitLine =
    "another import is already running; waiting for it to end, then reading the cards it did not read";
// How long the automatic run waits, unless QUIETFRAME_TEST_LOCK_WAIT gives
// a number of seconds.
inline constexpr std::chrono::hours runLockWaitLimit{12};
// Logged, after "ERROR: ", when the wait ended at its deadline.
inline constexpr const char* runLockWaitEnded =
    "the import that holds the run lock did not end within the time this run waits for it; no card was read "
    "by this run \xE2\x80\x94 insert the card again once that import has ended";

struct RunLock {
  bool held = false;
  int exitStatus = 1;
  // The lock was granted after another run had held it.
  bool waited = false;
  explicit operator bool() const { return held; }
};

// Takes the state directory's run lock (StateFiles::takeLock) for the rest of
// the process; when it is not granted, tells the refusal as `holder` does.
RunLock holdRunLock(StateFiles& state, Holder holder);

}  // namespace qf::StateOpen
