// LibraryMove: moving the library folder to another place without ever
// leaving a photo without a proven copy.
//
// Every file is copied and read back against its SHA-256 before anything is
// recorded; the manifest's paths are re-pointed in one transaction; the
// settings' "archive" is rewritten; the hidden folder ".quietframe" (journal,
// ownership marker) is copied, or merged into one the target already has,
// and read back byte for byte; only then are the old files removed, each
// after its new copy has been verified once more, and the old hidden folder
// after its every file was found identical at the new place.
//
// From just before the manifest transaction until the move has finished, the
// manifest holds a mark: the meta key "library_move" with the compact JSON
// object {"from": old folder, "to": new folder}. Running the move again with
// the same target finishes an interrupted move, also one interrupted after
// the settings were rewritten (the mark's "from" then names the old folder).
//
// The operations never fail outward; problems are listed in the result.
// The move itself expects the caller to hold the state directory's lock.
// Thread safety: stateless; the operations run on the caller's thread against
// the caller's Manifest, which is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/manifest.h"
#include "engine/library/library_move.h"

namespace qf::LibraryMove {

// Why `to` may not become the library, or nothing: it is the library, lies
// inside it or holds it; it is, lies inside or holds a backup drive's folder
// or (when given) the state directory; or it is another installation's
// library. Paths are compared after resolving symbolic links of their nearest
// existing part.
std::optional<std::string> refusal(const Config& config, const std::optional<std::string>& stateDir,
                                   const std::string& to);

// Why the move could not write into `to` (an absolute folder path), tried
// as the move writes there: its missing folders made and a file created and
// removed in it; what the try made is removed again. "can't make the folder
// F: REASON" or "can't write in F: REASON" (the system's reason); nothing
// when the write succeeded.
std::optional<std::string> unwritable(const std::string& to);

struct Result {
  int64_t copied = 0;                // copied and verified by this run
  int64_t already = 0;               // found at the new place with the right content
  int64_t notOnDisk = 0;             // archive copy evicted or deleted: re-pointed without a file
  int64_t missing = 0;               // old file gone or digest unknown: re-pointed without a file
  // Problems, each naming its file and reason ("copying OLD to NEW: REASON");
  // any entry means nothing was moved.
  std::vector<std::string> failed;
  int64_t removedOld = 0;            // old files removed after the move
  bool moved = false;                // the settings point at the new folder
  std::optional<std::pair<int64_t, int64_t>> noRoom;  // (needed, available): nothing done
};

// (rows handled, from 1; number of rows).
using Progress = std::function<void(int64_t, int64_t)>;
// The bytes available on the volume holding a folder; nothing when unknown.
using CapacityReader = std::function<std::optional<int64_t>(const std::string&)>;

// Moves the library to `to` (an absolute folder path). An empty capacity
// reader reads the volume (statvfs).
Result move(Manifest& manifest, const Config& config, const std::string& stateDir,
            const std::string& to, const Progress& progress = {},
            const CapacityReader& capacity = {});

// Sets "archive" in the state directory's "config.json" to `path`, keeping
// every other member (a missing or unreadable file counts as an empty
// object); written atomically. False, writing nothing, when the file reads but
// is not a JSON object, or when the write fails.
bool writeArchive(const std::string& path, const std::string& stateDir);

// Removes the folders below `root`, deepest first, and `root` itself, that
// are empty or hold only ".DS_Store". Failures are ignored.
void removeEmptyFolders(const std::string& root);

}  // namespace qf::LibraryMove
