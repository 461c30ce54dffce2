// ManifestCheck: the record of the last whole-file check of a manifest
// (SQLite's quick check), kept as "manifest-check.json" in the manifest's
// folder, so that a check that reads every page runs where its cost is
// expected (the audit, the records backup) and otherwise at most once a day,
// while a failed one keeps refusing until the file is checked clean or
// restored.
//
// The record names the file it describes by path, device and inode: a file
// put in the manifest's place (a restore, a repair into a new file, a copy
// from elsewhere) is another file, and no record of the old one speaks for it.
//
//   {"path": "/home/u/.quietframe/manifest.db", "device": 2049,
//    "inode": 1835021, "checked_at": 1765843200.5, "result": "ok"}
// with "result": "damaged" and "problem": the check's first complaint for a
// failed check, and "whole": true when the check was SQLite's whole one
// ("PRAGMA integrity_check"; left out for the quick check, as in a record of
// an earlier version). "checked_at" is seconds since 1970 (UTC), so a change
// of time zone changes nothing.
//
// Stateless free functions; thread-safe. Writing replaces the record whole
// (never half-written); a record that cannot be read counts as none.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/local_time.h"
#include "engine/core/result.h"

namespace qf::ManifestCheck {

inline constexpr const char* fileName = "manifest-check.json";

// How long a clean check speaks for its file.
inline constexpr std::chrono::hours validFor{24};

// Which file a record describes.
struct FileId {
  std::string path;  // absolute
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// The file at `manifestPath` as it is now (the path made absolute); nothing
// when it cannot be looked at (missing, no permission).
std::optional<FileId> idOf(const std::string& manifestPath);

struct Record {
  FileId file;
  Date checkedAt;
  std::optional<std::string> problem;  // nothing: the check answered "ok"
  bool whole = false;                  // SQLite's whole check, not the quick one
};

// "manifest-check.json" in the folder of `manifestPath`.
std::string recordPath(const std::string& manifestPath);

// The record kept for the file now at `manifestPath`; nothing when none is
// kept, when it cannot be read whole, or when it describes another file.
std::optional<Record> recordFor(const std::string& manifestPath);

// Whether a check is due at `now` for a file whose record is `record`: none
// kept, a clean check older than validFor, or one dated after `now` (a clock
// set back). A failed check is never due: it stands until another check of
// the file (the audit) or a restore replaces it.
bool due(const std::optional<Record>& record, Date now);

// Whether SQLite's whole check is due: due(), or the clean check kept is
// the quick one.
bool wholeDue(const std::optional<Record>& record, Date now);

// Keeps the result of a check of the file at `manifestPath` done at `at`
// (`problem` nothing for a clean one; `whole` for SQLite's whole check),
// replacing the earlier record. Fails when the file cannot be looked at or
// the record cannot be written.
Status<> keep(const std::string& manifestPath, Date at, const std::optional<std::string>& problem,
              bool whole = false);

}  // namespace qf::ManifestCheck
