// Maintenance: recovery of the manifest from a records snapshot, and the
// archive journal read as an index of import times and source names.
//
// Files next to a manifest at path P: P + ".restore" (a snapshot being
// installed), P + ".bak" (the manifest it replaced), and SQLite's side files
// (a path + "-journal", "-wal" or "-shm").
//
// Thread safety: stateless; runs on its caller's thread. restoreSnapshot
// assumes no other process writes the manifest meanwhile (the records
// restore holds the state directory's lock).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "engine/core/journal.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_error.h"
#include "engine/core/media_scanner.h"
#include "engine/core/result.h"

namespace qf::Maintenance {

// The maintenance commands' own refusals. describe() is the printed text:
//   filesLeftStaging    "<count> file(s) have left the staging area, so the
//                       archive no longer holds everything — rebuilding from
//                       it would forget them. Restore a backup drive's copy
//                       instead: rebuild --from-snapshot
//                       <drive>/.quietframe/manifest.snapshot.db --db <file>"
//   unreadableSnapshot  "<path> is not a readable Quietframe manifest"
struct RebuildError {
  enum class Kind { filesLeftStaging, unreadableSnapshot };
  Kind kind = Kind::unreadableSnapshot;
  int64_t count = 0;  // filesLeftStaging
  std::string path;   // unreadableSnapshot

  static RebuildError filesLeftStaging(int64_t n) { return {Kind::filesLeftStaging, n, {}}; }
  static RebuildError unreadableSnapshot(std::string p) {
    return {Kind::unreadableSnapshot, 0, std::move(p)};
  }

  std::string describe() const;
  bool operator==(const RebuildError&) const = default;
};

// Any failure of a maintenance operation: its own refusal, a file-system
// error, or a manifest error.
using Error = std::variant<RebuildError, IoError, ManifestError>;

// The printed text of any failure (each alternative's describe()).
std::string describe(const Error& error);

// Puts the snapshot file in place of the manifest at `dbPath` and gives the
// number of rows of "files" in the installed manifest.
//   1. Copies the snapshot to dbPath + ".restore" (a fresh 0600 file).
//   2. Checks the copy (Records::inspect: hardened, read-only, quick_check)
//      and opens it as a Manifest (schema brought up to date); either
//      failing removes the copy and its side files and fails with
//      unreadableSnapshot(snapshot) -- nothing else has changed.
//   3. Drops "quietframe_settings" and counts the files.
//   4. When a manifest exists at dbPath, the earlier ".bak" (and its side
//      files) is removed and the manifest becomes the new ".bak"; its
//      "-journal" and "-wal" go with it (as ".bak-journal", ".bak-wal"), its
//      "-shm" is removed. Without a manifest, stale side files at dbPath are
//      removed and no ".bak" is made.
//   5. The copy is renamed over dbPath in one step.
// The manifest stays at dbPath until that last rename: a failure anywhere
// leaves it in place and readable. Fails with unreadableSnapshot, or with the
// IoError of the copy, of making the ".bak" (the ".restore" copy then stays)
// or of the final rename.
Result<int64_t, Error> restoreSnapshot(const std::string& dbPath, const std::string& snapshot);

// The archive journal (<archive>/.quietframe/journal.jsonl) as a map from a
// file's path below the archive to its import time and source name (empty
// texts when missing); a later line for the same path replaces an earlier
// one; lines that are not "file" objects with a text "dest" are passed over.
// An empty map when there is no readable journal. Never fails.
std::map<std::string, Journal::Entry> journalIndex(const std::string& archive);

// The row that records `file`, found by the media scanner below the archive
// folder `archive`, afresh (a rebuild, a records restore's catch-up): the
// given quick key and SHA-256; the import time and source name of the
// `journal` entry for its path below the archive when present and not empty,
// else its modification time and its file name; its full path as archive
// path; verified now; no session, no album. The journal holds paths and names
// as their utf8::textOf: the entry is found by the text of the path, and its
// source name read back to bytes (the file's own name when they share a
// text).
Manifest::ImportRecord archiveFileRecord(const MediaScanner::Found& file,
                                         const std::string& archive,
                                         const std::map<std::string, Journal::Entry>& journal,
                                         std::string quickKey, std::string sha256);

}  // namespace qf::Maintenance
