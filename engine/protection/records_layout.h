// Where the records copies lie on a backup drive, and how one copy is read.
//
// Below a drive's root folder (MirrorSpec::root):
//   .quietframe/manifest.snapshot.db        the current copy (latestFile)
//   .quietframe/.manifest.snapshot.db.tmp   the new copy while it is put in
//                                           place (temporaryFile)
//   .quietframe/records/                    the history folder (historyDir)
//   .quietframe/records/<day>.db            an earlier current copy, named by
//                                           the local day ("yyyy-MM-dd") of its
//                                           modification time
//   .quietframe/records/<day>-before-drop.db  a copy of an earlier current copy
//                                           kept when a much smaller snapshot
//                                           replaced it
// Every ".db" file there is a complete snapshot (see records_snapshot.h). A
// file's modification time is its saved time.
//
// Every copy is outside input: it is opened read-only through an immutable
// URI (no locks; the engine only ever moves finished files into place),
// hardened (defensive mode, untrusted schema) and must pass
// "PRAGMA quick_check" before it counts as readable.
//
// Nothing here fails: an unreadable file, folder or database counts as
// absent. Thread safety: stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json_text.h"
#include "engine/core/local_time.h"

namespace qf::Records {

// The saved time of a copy whose file's modification time cannot be read:
// 0001-01-01 00:00:00 UTC, before every real time stamp.
Date distantPast();

// One readable snapshot.
struct Copy {
  std::string drive;                      // drive id, or the last component of a user's path
  std::string file;                       // the snapshot file
  int64_t files = 0;                      // rows of its "files" table
  std::optional<std::string> lastImport;  // greatest "imported_at"; absent when empty
  Date savedAt{};                         // the file's modification time, else distantPast()

  // {"drive", "path", "files", "last_import" (text or null), "saved_at"
  // (engine time stamp of savedAt)}.
  json::Value json() const;
};

// Reads the snapshot at `file` with `drive` as its label: read-only immutable
// hardened open, "PRAGMA quick_check" must give "ok", then
// "SELECT COUNT(*), MAX(imported_at) FROM files". Nothing when the file is
// not a readable manifest (not a database, damaged, no "files" table). A
// snapshot with 0 files is readable.
std::optional<Copy> inspect(const std::string& file, const std::string& drive);

// The snapshot file a user's path designates: nothing when nothing exists
// there; the path itself when it is not a folder; for a folder the first that
// exists of <path>/.quietframe/manifest.snapshot.db (a drive's root) and
// <path>/manifest.snapshot.db (a drive's hidden folder); else nothing. Only
// existence is tested.
std::optional<std::string> snapshot(const std::string& path);

}  // namespace qf::Records

namespace qf::RecordsBackup {

inline constexpr const char* latestName = "manifest.snapshot.db";
inline constexpr const char* temporaryName = ".manifest.snapshot.db.tmp";
inline constexpr const char* historyName = "records";

// <root>/.quietframe/manifest.snapshot.db
std::string latestFile(const std::string& driveRoot);
// <root>/.quietframe/.manifest.snapshot.db.tmp
std::string temporaryFile(const std::string& driveRoot);
// <root>/.quietframe/records
std::string historyDir(const std::string& driveRoot);

// The readable copies on a drive, labelled `id`: the current copy first (when
// it exists and reads), then every readable "*.db" of the history folder in
// descending name order. Empty for a drive without ".quietframe".
std::vector<Records::Copy> copies(const std::string& driveRoot, const std::string& id);

}  // namespace qf::RecordsBackup
