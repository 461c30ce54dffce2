// The manifest rebuilt from the archive folder itself, for when the manifest
// is lost or damaged and no records snapshot is at hand.
//
// Thread safety: stateless; blocks its caller's thread while threads of its
// own read the archive's files. The
// caller holds the state directory's lock so that no import writes the
// manifest meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/media_rules.h"
#include "engine/core/result.h"
#include "engine/runs/maintenance.h"

namespace qf::Maintenance {

// Records every media file below `archive` afresh in the manifest at `dbPath`
// and gives their number.
//  0. `dbPath` must name a plain file or nothing (plainFile): a link is
//     followed to its plain file; anything else fails with notPlainFile.
//  1. `archive` is made absolute (against the working folder); it must be a
//     folder that can be listed, else the rebuild fails with that IoError
//     before anything is touched.
//  2. When a manifest exists at dbPath: any "archive" copy marked "evicted:"
//     fails it with filesLeftStaging(count), touching nothing; otherwise the
//     manifest is copied (SQLite's online backup, a consistent copy) to
//     keptAsideName(dbPath) (mode 0600; earlier kept records stay); a failed copy
//     fails the rebuild with nothing deleted.
//  3. The archive is walked by `media` (the settings' rules, which the
//     importer filed it by; hidden names, so ".quietframe", are passed
//     over); each file's SHA-256 and quick key are computed from one
//     reading of it (FileDigests), several files read side by side. A read
//     error fails the rebuild with the manifest unchanged.
//  4. In one transaction: every "files" row and "archive" copy row goes,
//     except those of photos deleted from the library (archive copy
//     "deleted:..."), which stay so that a later import does not bring them
//     back; then each file found is recorded (Manifest::recordImport) with
//     its full path, the archive journal's import time and source name for
//     its path below the archive (Maintenance::journalIndex; when missing or
//     empty: its modification time and its file name), verified now, no
//     session, no album. Copies at other destinations, marks, tags, sessions
//     and meta stay. A failed statement rolls everything back: the manifest
//     is then as it was.
// Fails with RebuildError::filesLeftStaging or notPlainFile, an IoError (the archive folder,
// the ".bak" copy, a file's read) or a ManifestError (opening, a statement).
Result<int64_t, Error> rebuild(const std::string& dbPath, const std::string& archive,
                               const MediaRules& media);

}  // namespace qf::Maintenance
