// ManifestHealth: whether a manifest can be worked with, and the sentences
// that tell the user why not, naming the file and SQLite's or the system's
// reason. Every command and run that opens the manifest of a state directory
// (or one named by "--db") words its failure through these, so the same
// fault reads the same everywhere.
//
// A manifest that opens may still hold damaged pages: its queries then skip
// rows without an error (manifest.h), so a verdict or a delete decided on it
// could be wrong. SQLite's check of the whole file reads every page, which at
// a large library costs far more than judging one card, so it runs where its
// cost is expected (the audit, the records backup) and otherwise only when
// due (checkIfDue: once a day, its result kept by ManifestCheck): a card run
// that deletes nothing checks at its end, after its verdicts, so that the
// day's first card waits no longer than the next; other commands that judge
// or delete check before they do, and a card run that may delete from its
// cards and the clears (verify-and-clear) with SQLite's whole check
// (wholeCheckIfDue). In between, damage is caught where it is met:
// whatever gives a verdict, a count the user acts on or a delete asks
// damageMet() after its reads and stops when it gives a line, and that line is
// kept as a failed check, so the next command refuses before it opens the file.
//
// Stateless; thread-safe. check() follows the Manifest's rule (one thread at
// a time per Manifest).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "engine/core/local_time.h"
#include "engine/core/manifest.h"

namespace qf::ManifestHealth {

// How long the check waits for another process's write to end.
inline constexpr std::chrono::seconds checkWait{10};

// Why opening the database file at `path` failed with `error`: SQLite's
// message when a statement failed ("file is not a database", "database disk
// image is malformed", "database is locked"), else what the system says of
// the file itself ("No such file or directory", "Permission denied").
std::string whyNotOpened(const std::string& path, const ManifestError& error);

// "cannot open manifest PATH: REASON" (whyNotOpened).
std::string cannotOpenLine(const std::string& path, const ManifestError& error);

// SQLite's quick check of the open manifest (Manifest::quickCheck, waiting
// up to checkWait). Nothing when the file is sound; else the sentence that
// stops the caller:
//   damaged    "the manifest PATH is damaged (PROBLEM) — nothing was judged
//              or deleted; restore the records from a backup (records
//              restore --from DRIVE)"
//   not run    "the manifest PATH could not be checked (REASON) — nothing
//              was judged or deleted; try again once no other import or
//              sync is running"
// PROBLEM is the check's first complaint on one line (line breaks become
// blanks, SQLite's "*** in database main ***" heading left out).
std::optional<std::string> check(const Manifest& manifest);

// The damaged sentence above for the manifest at `path` and `problem`.
std::string damagedLine(const std::string& path, const std::string& problem);

// check(), its result then kept as the file's check at `now` (a check that
// could not run keeps nothing); the record not written is no failure. While
// a failed check is kept for the file, the check is the whole one below.
std::optional<std::string> checkAndKeep(const Manifest& manifest, Date now);

// checkAndKeep with SQLite's whole check ("PRAGMA integrity_check", which
// also matches every index to its table), for a file that may hold a write
// stopped halfway whose pages read as sound.
std::optional<std::string> wholeCheckAndKeep(const Manifest& manifest, Date now);

// The damaged sentence of a failed check kept for the file at `path`, before
// anything opens it; nothing when none is kept (or the file is another).
std::optional<std::string> failedCheck(const std::string& path);

// For a command that judges or deletes, after the open: the failed check
// kept for the file, else checkAndKeep when a check is due at `now`
// (ManifestCheck::due), else nothing.
std::optional<std::string> checkIfDue(const Manifest& manifest, Date now);

// checkIfDue with SQLite's whole check, due also while the clean check kept
// is the quick one (ManifestCheck::wholeDue), for a run about to delete from
// a source: a write another program left half done (its journal then
// removed) can leave rows and their index entries apart, which the quick
// check passes and the whole one finds.
std::optional<std::string> wholeCheckIfDue(const Manifest& manifest, Date now);

// checkIfDue for a card run at its end, after its verdicts (and deletes, of
// a run whose check ran before them), whose reads met no damage: the
// sentences say what was checked before them, and when,
//   "the manifest PATH is damaged (PROBLEM) — this run's verdicts and deletes
//   were read before this check and met no damage; the records were last
//   found sound by SQLite's whole check at TIME, but nothing more is judged
//   or deleted; restore the records from a backup (records restore --from
//   DRIVE)" ("…; the records had not been found sound by a check before
//   them, …" when no sound check was kept)
//   "the manifest PATH could not be checked (REASON) — this run's verdicts
//   and deletes were read before this check and met no damage; …; the next
//   run checks them again"
std::optional<std::string> checkIfDueAfterVerdicts(const Manifest& manifest, Date now);

// Whether an open of the file at `path` failed with `error` because it met a
// damaged page ("database disk image is malformed"); when so, keeps that as a
// failed check at `now`. A file that is no database at all is not damage
// here: it stays "cannot open manifest".
bool damagedOpen(const std::string& path, const ManifestError& error, Date now);

// After the reads of a verdict, a count or a delete: when the connection met
// a damaged page (Manifest::damage), keeps that as a failed check at `now` and
// gives the damaged sentence; nothing when it met none.
std::optional<std::string> damageMet(const Manifest& manifest, Date now);

}  // namespace qf::ManifestHealth
