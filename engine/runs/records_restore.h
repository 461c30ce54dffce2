// Records restore: the manifest rebuilt from one records snapshot, then every
// archive file the snapshot does not know recorded afresh ("caught up"), and
// the settings files of a state directory that lost them brought back from
// the same snapshot.
//
// Outside input: the snapshot is checked and installed by
// Maintenance::restoreSnapshot (hardened read-only open, quick check, a
// private copy). The installed manifest's rows are never turned into file
// paths here: the catch-up only compares the recorded archive paths with the
// files the media scanner finds below the archive root. Settings are taken
// from the snapshot only under their three fixed names, only after the
// snapshot passed its check, and only when their content has the shape its
// reader expects; credentials are never part of a snapshot and never written.
//
// Thread safety: stateless; runs on its caller's thread and blocks it. The
// caller holds the state directory's lock so that no import runs meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/manifest_compare.h"
#include "engine/core/media_rules.h"
#include "engine/core/result.h"
#include "engine/runs/maintenance.h"

namespace qf::Records {

// The result of a restore.
struct Restored {
  int64_t files = 0;     // files in the restored records: the snapshot's plus those caught up
  int64_t caughtUp = 0;  // archive files the snapshot lacked that were added
  std::optional<std::string> keptAs;  // where the records it replaced were kept

  bool operator==(const Restored&) const = default;
};

// Any failure of a restore; Maintenance::describe gives its text.
using RestoreError = Maintenance::Error;

// Whether the records at `dbPath` are sound and hold work to lose: the file
// is there with no side file beside it that is not its own
// (ManifestSideFiles), its last check did not fail, SQLite's quick check
// answers "ok" and it lists at least one photo. Read-only.
bool soundRecords(const std::string& dbPath);

// "N photo(s), N tag(s), N rating(s) or pick(s) and N mark(s)", the parts
// that are 0 left out; "" when all are.
std::string lackingText(const ManifestCompare::Lacking& lacking);

// The guard of a restore over the records at `dbPath`
// (Maintenance::restoreSnapshot):
//  - records in place that are sound (soundRecords) stop it, unless
//    `replace`, with RebuildError::soundRecords naming what they hold that
//    the ready copy lacks (ManifestCompare);
//  - the damage marks the records in place hold (a copy an audit found
//    damaged) are carried into the ready copy for each copy it records too:
//    a copy found damaged counts nowhere until a proven copy replaces it,
//    whatever the older copy of the records said of it. Records in place
//    that cannot be read carry none.
// `command` names the command whose refusal it is ("records restore",
// "rebuild").
Maintenance::Guard guard(const std::string& dbPath, bool replace,
                         const std::string& command = "records restore");

// Damage an audit found outlives the records. The records can be lost and
// restored from a copy saved before the audit; the archive's journal stays
// with the archive (and is copied whole to every drive by each sync), so the
// audit notes each damage mark it writes there, and a restore marks the copy
// damaged again.
//
// noteDamage: appends to the journal below `archive` one line per mark,
// {"type": "damaged", "quick_key", "dest_id", "path" (its utf8::textOf),
// "damaged_at", "why"}. Never fails: a line that cannot be written is lost
// (the mark itself stays in the records).
void noteDamage(const std::string& archive, const std::vector<Manifest::DamagedCopy>& marked);

// carryNotedDamage: for each "damaged" line of the journal below `archive`,
// in order, the copy of the manifest it names (quick key and destination)
// that is verified now and was last proven before the line's time (a time
// that cannot be read counts as before) is marked damaged again
// (Manifest::markCopyDamaged with the line's time and why): the records in
// place were saved before the damage was found. A copy proven since (audited
// again, or replaced by a sync) keeps its proof. Gives how many were marked;
// fails with the first failed mark.
Result<int64_t, RestoreError> carryNotedDamage(Manifest& manifest, const std::string& archive);
// The same for the manifest at `dbPath`, opened for writing.
Result<int64_t, RestoreError> carryNotedDamage(const std::string& dbPath, const std::string& archive);

// Installs `snapshot` as the manifest at `dbPath`
// (Maintenance::restoreSnapshot with guard(dbPath, replace)), then catches
// up from `archive` (catchUp). Fails with the first failure of either. The
// manifest stays replaced when the catch-up fails; files recorded before a
// failure stay.
Result<Restored, RestoreError> restore(const std::string& dbPath, const std::string& snapshot,
                                       const std::string& archive, const MediaRules& media, bool replace);

// The second half of restore, for a manifest already installed holding
// `snapshotFiles` files: opens the manifest at `dbPath` (schema brought up to
// date), carries the damage the archive's journal notes (carryNotedDamage),
// and walks `archive` by `media` (the settings' rules, which the importer
// filed the archive by). Each file found is recorded unless
//  - its standardised path is the path of an "archive" copy row,
//  - its quick key cannot be computed, or a "files" row has that key,
//  - its full SHA-256 cannot be computed.
// A recorded file gets: its import time and source name from the archive
// journal entry of its path below the archive (when present and not empty),
// else its modification time and its last path component; its full path as
// archive path; now as verification time; no session, no album. Gives
// {snapshotFiles + caught up, caught up}. Fails with the manifest's open
// error, carryNotedDamage's or the first recordImport error.
Result<Restored, RestoreError> catchUp(const std::string& dbPath, const std::string& archive,
                                       const MediaRules& media, int64_t snapshotFiles);

// Settings of a state directory that lost its records. The snapshot carries
// the settings files it was taken with; a restore into a state directory that
// has neither records nor settings of its own brings them back, so that the
// catch-up walks the archive the records belong to and the drives come back.
//
// recordsEmpty: the manifest at `dbPath` lists no file (missing, empty, or
// unreadable as a database). Read-only; never fails.
bool recordsEmpty(const std::string& dbPath);

// settingsUnchosen: `stateDir` holds no settings the user chose: "config.json"
// is missing or an object with no key but "archive" (which the engine writes
// by itself when it settles the default archive), and "cards.json" and
// "cameras.json" are each missing or an empty list. A damaged file counts as
// chosen. Never fails.
bool settingsUnchosen(const std::string& stateDir);

// restoreSettings: writes each settings file that `snapshot` carries (only
// when the snapshot passes its check) whose present file is unchosen as above:
// "config.json" when the carried one is a JSON object, "cards.json" and
// "cameras.json" when the carried ones are non-empty arrays of objects. Each
// goes through its own writer (Config::update under the settings lock,
// re-checked there; Trust::saveList), which replaces the file atomically with
// mode 0600. Only these three names are ever written: credentials are never
// part of a snapshot. Gives the names written. Never fails: a file that
// cannot be written is left out.
std::vector<std::string> restoreSettings(const std::string& snapshot, const std::string& stateDir);

// How the user's locale writes whole numbers: a separator between digit
// groups and the group sizes in POSIX form (each char a size, from the right;
// the last repeats; CHAR_MAX or an empty text stops grouping).
struct DigitGrouping {
  std::string separator;
  std::string sizes;

  // The user's locale for numbers (LC_ALL, LC_NUMERIC, LANG), read without
  // touching the process-wide locale; no grouping when it cannot be loaded.
  static DigitGrouping user();

  // `n` in decimal with the groups separated: 1234 with {",", "\3"} -> "1,234".
  std::string format(int64_t n) const;
};

// The line "records restore" prints (without the line feed):
// "restored Quietframe's records: <files> photo(s)" and, when caughtUp >= 1,
// ", <caughtUp> of them found in your library and added because the copy was
// saved before they were imported"; both numbers written with `grouping`;
// then, when records were kept aside, "; the records that were in place are
// kept as <keptAs>".
std::string restoredLine(const Restored& restored, const DigitGrouping& grouping);

}  // namespace qf::Records
