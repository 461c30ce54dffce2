// Records listing: every readable copy of the engine's records (the snapshots
// on the backup drives and at places the user names), the "records list"
// document, and the test that tells the status document the records
// themselves are missing.
//
// Copies are read with Records::inspect (records_layout.h): every file is
// outside input, opened read-only and hardened, and must pass SQLite's quick
// check. Nothing here writes anything or fails: an unreadable file, folder or
// database counts as absent.
//
// Thread safety: stateless; runs on its caller's thread. Operations taking a
// Manifest follow its rule (one thread at a time per Manifest).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/core/world.h"
#include "engine/protection/records_layout.h"

namespace qf::Records {

// Every readable copy, each file once, best first.
//  1. For each drive of world.readableMirrors(), in settings order, the
//     copies RecordsBackup::copies finds on its root, labelled with its id.
//  2. For each path of `extra`, in order (made absolute against the working
//     folder): the snapshot Records::snapshot finds there, labelled with the
//     path's last component, when Records::inspect reads it.
//  A file met again (same standardised path) is skipped, so it keeps the
//  label it was first met with. The list is then sorted stably by last
//  import (an absent one counts as the empty text), then saved time, both
//  descending. Paths that designate no snapshot, or an unreadable one, are
//  skipped without a word.
std::vector<Copy> copies(const World& world, const std::vector<std::string>& extra);

// The sort of copies(): stable, descending by (lastImport or "", savedAt).
void sortBestFirst(std::vector<Copy>& copies);

// The current copy on backup drive `id` of the picture (Records::snapshot of
// its root), for "records restore --from ID". When there is none, the line
// that says why: "backup drive 'ID' is not connected at ROOT (WHY) — connect
// it and try again" (the folder looked in and DriveIdentity's reason), or
// "no copy of Quietframe's records on backup drive 'ID' at ROOT". `id` must
// be a drive of the picture's settings.
struct NoDriveCopy {
  std::string line;
};
Result<std::string, NoDriveCopy> driveSnapshot(const World& world, const std::string& id);

// The "records list" document:
//   {"copies": [Copy::json() ...] in the given order,
//    "current": {"files": manifest.stats().files,
//                "last_import": "SELECT MAX(imported_at) FROM files" or null}}
json::Value listing(const Manifest& manifest, const std::vector<Copy>& copies);

// The status document's "records_missing" object, or nothing:
//  - nothing when the manifest holds at least one file;
//  - {"copies": n, "best": the first such copy's json()} when n >= 1 copies
//    of copies(world, {}) list at least one file;
//  - {"copies": 0} when none does but the archive journal
//    (<archive>/.quietframe/journal.jsonl) is not empty;
//  - otherwise nothing.
std::optional<json::Value> missing(const Manifest& manifest, const Config& config,
                                   const World& world);

}  // namespace qf::Records
