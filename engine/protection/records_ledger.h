// RecordsBackup, the ledger: for every backup drive and remote, the state of
// its records copy — when the last good copy was written, what it holds, what
// went wrong last, and whether the records shrank. It lives in the state
// directory as "records-backups.json".
//
// The file is one JSON object: "copies" (an object whose member names are
// destination ids and whose values are entry objects) and, when set,
// "problem". An entry object always has "kind"; its other keys are written
// only when present, never as null. The file is written pretty-printed with
// sorted keys and replaced whole (temporary file, flush, rename), so a reader
// sees the old ledger or the new one.
//
// Reading is strict: "copies" must be an object of entry objects, each with a
// text "kind" and its other keys (when present and not null) of their types;
// "problem", when present and not null, must be text. Unknown keys are
// ignored. A missing file or one that fails these rules reads as the empty
// ledger. An update never silently replaces a damaged ledger: the file that
// cannot be read is first moved aside beside it (its name followed by
// ".damaged-" and the local time stamp with "-" for ":") and one "WARNING: "
// line on standard error says where it went. A drive's history on the drive
// itself (not the ledger) is what retention thins, so a lost ledger never
// causes a drive copy to be deleted.
//
// Nothing ever removes an entry.
//
// Thread safety: the ledger value types are plain values. The file
// operations take no lock: each is a read-modify-write of the whole file,
// and two concurrent updates may lose one of their changes (never the file).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/protection/records_snapshot.h"

namespace qf::RecordsBackup {

inline constexpr const char* ledgerFileName = "records-backups.json";

// The error stored for a refused write.
inline constexpr const char* refusedError = "the records list no photos; the copy there was kept";

struct Ledger {
  // One destination's records copy.
  struct Entry {
    std::string kind;                                  // "kind": "drive" or "s3"
    std::optional<std::string> savedAt;                // "saved_at": the last good copy's pass time
    std::optional<int64_t> files;                      // "files": its photo count
    std::optional<std::string> lastImport;             // "last_import": its newest import
    std::optional<std::string> sha256;                 // "sha256": its digest
    std::optional<std::vector<std::string>> history;   // "history": remotes' dated copies
    std::optional<std::string> error;                  // "error": why the last attempt failed
    std::optional<std::string> errorAt;                // "error_at": when it ended
    std::optional<int64_t> droppedFrom;                // "dropped_from": the larger copy kept

    bool operator==(const Entry&) const = default;
  };

  std::map<std::string, Entry> copies;   // by destination id
  std::optional<std::string> problem;    // why the last pass made no snapshot

  bool operator==(const Ledger&) const = default;

  // Records the outcome of writing `prepared` to destination `destId` in the
  // pass of `passDate`. Starts from the destination's entry (a new one when
  // there is none) and sets its kind; T is passDate as an engine time stamp:
  //   written                 saved_at = T; files, last_import, sha256 from
  //                           `prepared` (last_import removed when it has
  //                           none); history = `history` when given; error
  //                           and error_at removed; dropped_from removed when
  //                           2 * files >= it
  //   writtenKeepingPrevious  the same, but dropped_from = the larger of
  //                           previousFiles and the old dropped_from (each 0
  //                           when absent)
  //   unchanged               nothing besides the kind
  //   refused                 error = refusedError, error_at = T
  //   failed                  error = its text, error_at = T
  // A failed or refused attempt never erases the last good copy's fields.
  void record(const std::string& destId, std::string_view kind, const Outcome& outcome,
              const Prepared& prepared, Date passDate, std::optional<int64_t> previousFiles,
              const std::optional<std::vector<std::string>>& history);

  // Clears dropped_from in every entry.
  void acceptCurrent();

  // The file's JSON object.
  json::Value json() const;
  // The ledger of a JSON value under the strict reading rules; nothing when
  // the value breaks them.
  static std::optional<Ledger> fromJson(const json::Value& value);
};

// <stateDir>/records-backups.json
std::string ledgerPath(const std::string& stateDir);

// The ledger of `stateDir`; the empty ledger when the file is missing,
// unreadable or breaks the reading rules. Changes nothing.
Ledger loadLedger(const std::string& stateDir);

// Reads the ledger as loadLedger does, applies `change` and writes the file
// back. A file that exists but cannot be read as a ledger is moved aside
// first (see above). Never fails: a file that cannot be written keeps its
// previous content.
void updateLedger(const std::string& stateDir, const std::function<void(Ledger&)>& change);

// updateLedger that sets `problem` to `description`; the copies stay.
void setProblem(const std::string& stateDir, const std::string& description);

// updateLedger that clears dropped_from in every entry; everything else stays.
void acceptCurrent(const std::string& stateDir);

// The "records_backup" object of the status document:
//   "copies"   one object per drive of config.mirrors, then per remote of
//              config.remotes: "dest", "kind", and from the destination's
//              entry "saved_at" with "files" (0 when absent) when it has
//              saved_at, "error", "dropped_from". A drive without an entry
//              with saved_at shows its current copy on the drive instead
//              (saved_at = the file's time, its files), keeping the entry's
//              error. Sorted by "saved_at", newest first, those without last.
//   "since"    photos of the manifest imported after the newest last import
//              of any listed entry; only when some entry has one.
//   "problem"  the ledger's problem, when set; for a ledger file that is
//              damaged, a sentence naming it and the reason (JsonFile).
// The ledger is that of the settings' state directory (config.stateDir), also
// when the manifest lies elsewhere ("--db"); without one, that of the folder
// holding the manifest file.
json::Value status(const Manifest& manifest, const Config& config);

}  // namespace qf::RecordsBackup
