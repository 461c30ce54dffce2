// ImportBatch: new files between their copy and their record.
//
// The importer reads each new source file once, hashing it, and writes the
// same bytes to the archive's and each drive's hidden partial file
// (Copier). A batch of such files is then settled: the copies are flushed to
// the device (one syncfs per file system), and each copy's cached pages are
// dropped and it is re-read from the device, through the descriptor that
// wrote it, against the source digest (on a small pool of threads); only
// proven copies still at their partial file's name take their names; each
// touched folder is flushed once; the journals get the batch's lines, flushed
// once per journal. The caller records the proven files afterwards, so a
// file is never recorded before it is proven, and a process killed at any
// moment leaves partial files (removed by a later pass) or named, proven but
// unrecorded files (adopted by a later pass).
//
// A batch's settle touches no manifest: the names a drive copy may take are
// decided from the drive's copy rows, loaded by the caller (DriveRows).
// settle runs on any one thread; the caller must not touch the batch or the
// DriveRows meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "engine/core/local_time.h"
#include "engine/core/mirror_spec.h"
#include "engine/core/result.h"

namespace qf::Importer {

// A hidden partial file a copy is written to.
struct Partial {
  std::string path;    // the partial file
  int fd = -1;         // open for writing and reading back until settled
  std::string error;   // why this copy failed; the partial is then removed
  bool noSpace = false;  // it failed for want of space on its device (wantOfSpace)
  bool proven = false;  // re-read from the device with the source digest
  dev_t device = 0;     // the file written, once settle looked at it
  ino_t inode = 0;
};

// Whether an errno says the device (or the user's quota on it) has no room
// left: ENOSPC or EDQUOT.
bool wantOfSpace(int code);

// Creates `dest`'s folder and creates partialPath(dest) for writing, or, when
// another copy of this process holds that name (names cut to fit can meet), a
// variant of it that keeps the process id. Nothing there is ever replaced.
// On failure `error` says why.
Partial openPartial(const std::string& dest);

// Closes and removes a partial file (when it is still there).
void discard(Partial& partial);

// Gives `partial` the error `why` (and noSpace from its code), unless it has
// one already, and discards it.
void fail(Partial& partial, const IoError& why);

// A new file's copy on one backup drive.
struct DriveCopy {
  MirrorSpec drive;
  std::string natural;   // drive root / the file's path below the archive
  Partial partial;
  std::string placedAt;  // after settle: the proven copy the drive holds
  bool written = false;  // placedAt is a copy this pass wrote (else found there)
  std::string warning;   // after settle: why the copy took another name
};

struct BatchFile {
  std::string source;  // the file on the card
  int64_t size = 0;
  Date mtime;          // the source's modification time when it was listed, before it was read
  std::string key, name;
  std::string dest;    // its place in the archive
  std::string sha;     // the source digest every copy is proven against
  bool adopted = false;  // dest already holds it: no archive copy is written
  Partial archive;     // the archive copy (unused when adopted)
  std::vector<DriveCopy> drives;
  std::optional<std::string> seenFolder;  // watched folders: its cache entry

  // Outcome of settle.
  bool proven = false;  // dest holds the proven file under its name
  std::string error;    // why not, as one diagnostic text
  std::string at;       // the time of the proof, as an engine time stamp
};

struct Batch {
  std::vector<BatchFile> files;
  int64_t bytes = 0;
};

// Per drive id, the copy rows of that drive: path -> quick key. Settle adds
// each name it gives a copy.
using DriveRows = std::map<std::string, std::map<std::string, std::string>>;

struct SettleOptions {
  std::string archive;
  std::optional<int64_t> sessionId;
  std::optional<std::string> album;
  // Called with the path of each archive copy (its partial file, or the
  // adopted file) between its flush and its verification; from pool threads,
  // one call at a time.
  std::function<void(const std::string&)> beforeVerify;
  int provers = 8;  // threads flushing and re-reading copies
};

// Settles every file of `batch` as described above, filling in the outcomes.
// A file whose archive copy fails is not proven, and its drive copies are
// discarded; a drive copy that fails keeps the file proven and gets its
// partial's error. The archive journal gets a "file" line per proven file,
// each drive's journal one (with "mirror_of": "archive") per copy written.
void settle(Batch& batch, DriveRows& driveRows, const SettleOptions& options);

}  // namespace qf::Importer
