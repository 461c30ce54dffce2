// RecordsBackup, the snapshot: the one file that every records copy (on a
// backup drive or a remote) is made of, and what the drive and remote writers
// share: the rule that decides whether a new snapshot may replace an older
// copy, the outcome of one copy, and the warning lines that report outcomes.
//
// A snapshot is a complete SQLite database: a byte-for-byte copy of the
// manifest file as its last commit left it (every manifest table with its
// rows at the moment of the copy; see manifest_file_copy.h) plus the table
// "quietframe_settings" (name TEXT PRIMARY KEY, content TEXT NOT NULL)
// holding at most three rows, in this order: "config.json", "cards.json" and
// "cameras.json" from the state directory, each the whole file decoded as
// UTF-8 (invalid sequences become U+FFFD). A settings file that is missing
// or unreadable gets no row.
//
// Readers rely on "SELECT COUNT(*), MAX(imported_at) FROM files" for the
// photo count and newest import; a restore drops "quietframe_settings" from
// the installed database.
//
// Every snapshot file is outside input once written: opens are hardened
// (defensive mode, untrusted schema; see manifest_connection.h) and read-only
// wherever only read. The temporary snapshot holds the whole manifest: it is
// created with mode 0600 inside a fresh private folder (mode 0700, made with
// mkdtemp in the user's temporary folder), never under a guessable name in a
// shared folder.
//
// Thread safety: stateless; every operation runs on its caller's thread and
// blocks it (prepare digests on a second thread of its own, which ends
// before it returns). Concurrent passes (even of different processes) never share a
// temporary file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/core/manifest.h"
#include "engine/core/manifest_snapshots.h"
#include "engine/core/result.h"

namespace qf::RecordsBackup {

// The settings table and the settings files it carries, in row order.
inline constexpr const char* settingsTable = ManifestSnapshots::settingsTable;
inline constexpr std::array<const char*, 3> settingsFiles = {"config.json", "cards.json",
                                                             "cameras.json"};

// Why a snapshot could not be made. describe() is the text printed and stored
// in the ledger:
//   snapshot  "couldn't copy the records: " + text
//   damaged   "the records failed their check (" + text + ")"
//   digest    the text unchanged (the file's digest could not be computed)
struct Problem {
  enum class Kind { snapshot, damaged, digest };
  Kind kind = Kind::snapshot;
  std::string text;

  static Problem snapshot(std::string t) { return {Kind::snapshot, std::move(t)}; }
  static Problem damaged(std::string t) { return {Kind::damaged, std::move(t)}; }
  static Problem digest(std::string t) { return {Kind::digest, std::move(t)}; }

  std::string describe() const;
  bool operator==(const Problem&) const = default;
};

// A snapshot that passed its check and waits to be copied.
struct Prepared {
  std::string file;                       // the temporary snapshot file
  int64_t files = 0;                      // rows of its "files" table
  std::optional<std::string> lastImport;  // greatest "imported_at"; absent when empty
  std::string sha256;                     // of the whole file, settings included
  std::string folder;                     // the private folder made for it; empty for none

  // Removes `file` (and `folder` when set, which is then no longer held for
  // removal at a signal). Failures are ignored.
  void discard() const;
};

// Takes a snapshot of the open manifest through its own connection and adds
// the settings files of the state directory (the folder holding the manifest
// file): the one read of the manifest. Then checks the result and digests
// it, side by side on two threads: one more read, of the copy. So an
// unchanged manifest gives the same file and digest every time. Rows
// written after the copy are not in it. While the snapshot's folder exists
// it is held for removal at a signal (TemporaryFolders). Fails with
// Problem::snapshot ("the manifest PATH could not be read (REASON)", "could
// not create FILE", or the temporary folder's error), with the check's
// Problem::damaged, with Problem::snapshot("can't add the settings"), or
// with Problem::digest; after any failure nothing is left behind.
Result<Prepared, Problem> prepare(const Manifest& manifest);

// What check() found: the photo count and the newest import.
struct CheckResult {
  int64_t files = 0;
  std::optional<std::string> lastImport;
};

// Opens the snapshot read-only (hardened), runs "PRAGMA quick_check" and
// reads "SELECT COUNT(*), MAX(imported_at) FROM files". Fails with
// Problem::damaged and "can't be opened", "the check didn't run", SQLite's
// first quick-check complaint, or "no list of photos".
Result<CheckResult, Problem> check(const std::string& snapshotFile);

// Creates the settings table in the snapshot (opened read-write) and fills it
// from stateDir's settings files. Fails with Problem::snapshot("can't add the
// settings") when the snapshot cannot be opened or the table not created; a
// missing or unreadable settings file, or a row that cannot be inserted, is
// skipped silently.
Status<Problem> addSettings(const std::string& snapshotFile, const std::string& stateDir);

// The settings rows of a snapshot (read-only, immutable open): name to
// content. Empty when the file or the table cannot be read. Never fails.
std::map<std::string, std::string> settings(const std::string& snapshotFile);

enum class Decision { write, writeKeepingPrevious, refuse };

// Whether a snapshot listing `newFiles` photos may replace a copy listing
// `previous` (absent: no readable copy or no recorded count):
//   previous absent                    write
//   newFiles == 0 and previous > 0     refuse
//   previous < 20                      write
//   2 * newFiles < previous            writeKeepingPrevious
//   otherwise                          write
Decision decide(int64_t newFiles, std::optional<int64_t> previous);

// The result of writing the records to one destination. Two outcomes are
// equal when their kinds are, and for `failed` their texts too.
struct Outcome {
  enum class Kind { failed, written, writtenKeepingPrevious, unchanged, refused };
  Kind kind = Kind::written;
  std::string text;  // why, for `failed`; empty otherwise

  static Outcome failed(std::string why) { return {Kind::failed, std::move(why)}; }
  static Outcome written() { return {Kind::written, {}}; }
  static Outcome writtenKeepingPrevious() { return {Kind::writtenKeepingPrevious, {}}; }
  static Outcome unchanged() { return {Kind::unchanged, {}}; }
  static Outcome refused() { return {Kind::refused, {}}; }

  bool operator==(const Outcome& o) const {
    return kind == o.kind && (kind != Kind::failed || text == o.text);
  }
};

// The warning line (with "WARNING: " and the final line feed) that report()
// writes for this outcome at destination `destId`; nothing for `written` and
// `unchanged`:
//   failed                  records not copied to '<id>': <text>
//   writtenKeepingPrevious  records on '<id>' now list <files> photo(s), far
//                           fewer than before: the earlier copy is kept
//   refused                 records not copied to '<id>': they list no photos,
//                           and the copy there was kept
std::optional<std::string> reportLine(const std::string& destId, const Outcome& outcome,
                                      const Prepared& prepared);

// Writes reportLine's line, if any, to standard error in one piece.
void report(const std::string& destId, const Outcome& outcome, const Prepared& prepared);

}  // namespace qf::RecordsBackup
