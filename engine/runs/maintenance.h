// Maintenance: recovery of the manifest from a records snapshot, and the
// archive journal read as an index of import times and source names.
//
// Files next to a manifest at path P: P + ".restore" (a snapshot being
// installed), P + ".bak", ".bak.2", ... (the manifests restores and rebuilds
// replaced, see keptAsideName), and SQLite's side files
// (a path + "-journal", "-wal" or "-shm").
//
// Thread safety: stateless; runs on its caller's thread. restoreSnapshot
// assumes no other process writes the manifest meanwhile (the records
// restore holds the state directory's lock).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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
//   soundRecords        "the records in place are sound and hold <what>
//                       that this copy lacks — nothing was replaced; to
//                       replace them anyway (they are then kept aside), run
//                       <command> again with --replace" (command: "records
//                       restore" or "rebuild"); without
//                       anything lacking, "the records in place are sound
//                       (this copy holds all they hold) — nothing ..."
//   notPlainFile        "<path> is <what>, not a plain file — records are
//                       only read from and written to plain files; nothing
//                       was changed" (what: "a folder", "a device", "a
//                       FIFO", "a socket", "a symbolic link that leads to no
//                       plain file")
struct RebuildError {
  enum class Kind { filesLeftStaging, unreadableSnapshot, soundRecords, notPlainFile };
  Kind kind = Kind::unreadableSnapshot;
  int64_t count = 0;  // filesLeftStaging
  std::string path;   // unreadableSnapshot, notPlainFile; soundRecords: what the copy lacks ("" for nothing)
  std::string what;   // notPlainFile: what is there instead; soundRecords: the command to run again

  static RebuildError filesLeftStaging(int64_t n) { return {Kind::filesLeftStaging, n, {}, {}}; }
  static RebuildError unreadableSnapshot(std::string p) {
    return {Kind::unreadableSnapshot, 0, std::move(p), {}};
  }
  static RebuildError soundRecords(std::string lacking, std::string command = "records restore") {
    return {Kind::soundRecords, 0, std::move(lacking), std::move(command)};
  }
  static RebuildError notPlainFile(std::string p, std::string what) {
    return {Kind::notPlainFile, 0, std::move(p), std::move(what)};
  }

  std::string describe() const;
  bool operator==(const RebuildError&) const = default;
};

// Any failure of a maintenance operation: its own refusal, a file-system
// error, or a manifest error.
using Error = std::variant<RebuildError, IoError, ManifestError>;

// The printed text of any failure (each alternative's describe()).
std::string describe(const Error& error);

// The plain file that records named by `path` are read from or written
// over: `path` itself when it is a plain file (or, with `mayBeMissing`, when
// nothing is there), the plain file a symbolic link leads to (so the link
// stays a link). Anything else is refused with notPlainFile before it is
// opened: a folder, a device, a FIFO, a socket, or a link to none of a plain
// file. Nothing there without `mayBeMissing`: that IoError ("open PATH: ...").
Result<std::string, Error> plainFile(const std::string& path, bool mayBeMissing);

// The name records set aside are kept under, beside the manifest at
// `dbPath`: the first of dbPath + ".bak", ".bak.2", ".bak.3", ... that is
// free together with its "-journal", "-wal" and "-shm". Kept records are
// never removed nor replaced by a later restore or rebuild.
std::string keptAsideName(const std::string& dbPath);

// What restoreSnapshot put in place.
struct Installed {
  int64_t files = 0;                 // rows of "files" in the installed manifest
  std::optional<std::string> keptAs;  // where the manifest it replaced was kept
};

// Asked with the path of the checked, ready copy before anything at dbPath
// changes; an error stops the restore with it (the copy is removed).
using Guard = std::function<std::optional<Error>(const std::string& readyCopy)>;

// Puts the snapshot file in place of the manifest at `dbPath`.
//   0. Both paths must name plain files (plainFile; dbPath may be missing):
//      a link is followed, and the file it leads to is read or replaced.
//      Then it refuses, with the refusal line as an IoError and nothing
//      changed, when a side file of the manifest at dbPath is not its own
//      (StateOpen::refusedSideFile).
//   1. Copies the snapshot to dbPath + ".restore" (a fresh 0600 file); the
//      snapshot is opened without blocking and must still be a plain file.
//   2. Checks the copy (Records::inspect: hardened, read-only, quick_check)
//      and opens it as a Manifest (schema brought up to date); either
//      failing removes the copy and its side files and fails with
//      unreadableSnapshot(snapshot) -- nothing else has changed.
//   3. Drops "quietframe_settings" and counts the files.
//   4. Asks `beforeReplacing` (when given), which may change the copy or
//      stop the restore.
//   5. When a manifest exists at dbPath, it is kept aside under
//      keptAsideName (earlier kept records stay); its "-journal" and "-wal"
//      go with it (as NAME-journal, NAME-wal), its "-shm" is removed.
//      Without a manifest, stale side files at dbPath are removed and
//      nothing is kept aside.
//   6. The copy is renamed over dbPath in one step.
// The manifest stays at dbPath until that last rename: a failure anywhere
// leaves it in place and readable. Fails with unreadableSnapshot, the
// guard's error, notPlainFile, or the IoError of the refusal, the copy, of
// keeping the manifest aside or of the final rename; a failure leaves no
// ".restore" copy.
Result<Installed, Error> restoreSnapshot(const std::string& dbPath, const std::string& snapshot,
                                         const Guard& beforeReplacing = {});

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
