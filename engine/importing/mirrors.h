// Mirrors: copies of archived files on backup drives, each proven by reading
// it back from the drive.
//
// A file whose path below the archive root is R lies at root / R on a drive
// (same year and day folders, same name). A verified copy is one "copies" row
// whose "dest_id" is the drive's id. The drive's hidden folder ".quietframe"
// holds its journal "journal.jsonl": the lines the copies below appended, and,
// after each replication, a whole copy of the archive's journal.
//
// Every path built under a drive root (from a caller's relative path or from
// a manifest row) must stay strictly below that root once "." and ".." are
// resolved; one that would not is refused and nothing is written.
//
// All operations run on the caller's thread and keep no state of their own
// (everything lives in the manifest, on the drives and in the journals).
// Nothing is locked here: callers that need exclusion hold the state
// directory's lock. Thread safety is that of the Manifest passed in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/core/mirror_spec.h"
#include "engine/core/result.h"

namespace qf::Mirrors {

// Why a drive's root cannot take copies: the system's text for ENOENT when
// nothing is there, for ENOTDIR when it is not a folder, and when the drive
// carries an identity (MirrorSpec::identity) that its folder no longer holds,
// DriveIdentity::notHeld's words; nothing when it can. Asked before every
// write to a drive, so a drive pulled during a pass is not written through
// the mount point it left behind.
std::optional<std::string> unusableRoot(const MirrorSpec& mirror);

// Puts one file on one drive and records it. Gives the path of the verified,
// recorded copy the drive holds afterwards, or the reason it holds none.
//
// The destination is mirror.root / relPath (relPath: the file's path below
// the archive root, no leading "/"). The time of the call, as an engine time
// stamp, is both the copy row's "verified_at" and the journal's "imported_at".
//  - The drive root must be an existing folder (an unmounted drive is never
//    written through its mount point), and the destination must lie strictly
//    below it; otherwise an error, nothing written or recorded.
//  - A name that is `archiveFile` itself is no copy: through a bind mount
//    (the same name in the same folder) it is refused, nothing written; a
//    second name of that file (a hard link) is replaced by a real copy as
//    below, with one "WARNING: " line on standard error saying so.
//  - A file we did not write is never replaced. The names tried are the
//    destination and its alternatives (Importer::alternativeName), in order:
//    a regular file (not a link) that proves to be this file (size and
//    whole-file SHA-256, read from the device) is recorded as the copy, with
//    nothing copied and no journal line; a free name (nothing there, no other
//    file's copy row naming it) or this file's own recorded but damaged copy
//    takes a fresh copy; anything else keeps its place and the next name is
//    tried. When the copy does not go to the destination itself, one
//    "WARNING: " line on standard error says where it went.
//  - The copy is made from `archiveFile` (the archive file or any verified
//    copy) with Importer::copyProven: written beside the name, flushed, read
//    back from the device and proven before it takes the name, so a damaged
//    copy of ours there is replaced only by a proven one; a copy that fails
//    or does not prove is removed, leaves whatever was there and records
//    nothing. It gets the source's modification time (the current time when
//    it has none).
//  - A proven copy is recorded with Manifest::recordCopy (the drive's id, the
//    copy's path, sha, size) and a "file" line carrying "mirror_of":
//    "archive" is appended to the drive's own journal (the journal's "dest"
//    is the copy's path below the drive root, "src_name" the last component
//    of relPath, "session_id" the session or null). Failures to record either
//    are ignored.
Result<std::string> mirrorOne(Manifest& manifest, const std::string& key, const std::string& sha,
                              int64_t size, const std::string& archiveFile,
                              const std::string& relPath, const MirrorSpec& mirror,
                              std::optional<int64_t> sessionId);

// A recorded copy that its drive no longer holds.
struct Lost {
  std::string key;
  std::string path;  // where the row said the copy was
  bool archiveFile = false;  // the path is the archive's own file, not a copy (a hard link, a bind mount)
  bool operator==(const Lost&) const = default;
};

// Checks the verified copies recorded on `mirror` (of the files with `keys`,
// or of every file) against the drive: a copy is there when a regular file of
// its recorded size lies at its recorded path, strictly below the drive's
// root (one stat per copy; the bytes are not read again), and that file is
// not the archive's own file (archiveFile: its device and inode; over every
// file, asked of a file with more than one name). The row of every
// other copy stops counting (Manifest::markCopyMissing), so its file is
// pending for the drive again and its next copy takes the same name, and the
// copy is given back. Nothing is checked while the drive cannot be used
// (unusableRoot): a drive that is away keeps the copies proven on it.
std::vector<Lost> dropLost(Manifest& manifest, const MirrorSpec& mirror,
                           const std::optional<std::vector<std::string>>& keys = std::nullopt);
// dropLost over every file, giving only how many copies were lost: a drive
// that lost a million copies needs no list of them.
int64_t dropLostCount(Manifest& manifest, const MirrorSpec& mirror);

// What one drive's catch-up did; each pending file counts exactly once.
struct SyncResult {
  int64_t copied = 0;    // now holds a verified, recorded copy
  int64_t errors = 0;    // the copy failed or was refused
  int64_t noSource = 0;  // no readable bytes anywhere ("missing from archive")
  int64_t lost = 0;      // recorded copies found missing on the drive (and so pending again)
  int64_t replaced = 0;  // of `copied`, copies found damaged there and now replaced
  int64_t noSpace = 0;   // of `errors`, copies that failed for want of space on the drive
  bool operator==(const SyncResult&) const = default;
};

// The words a drive's sync line ends with when copies were found missing on
// it: ", N recorded copies were missing on the drive"; and when damaged
// copies were replaced: ", N damaged copies replaced"; empty otherwise.
std::string lostClause(const SyncResult& result);

// (mirror id, files handled so far, number of files to handle for that
// mirror, what those files came to).
using Progress = std::function<void(const std::string&, int64_t, int64_t, const SyncResult&)>;

// (mirror id, what failed, the reason): what failed is the pending file's
// dest_path, or the drive's root when the drive itself cannot be used.
using Failed = std::function<void(const std::string&, const std::string&, const std::string&)>;

// How catching one pending file up on one drive ended.
struct CatchUp {
  enum class Kind { copied, failed, noSource } kind = Kind::failed;
  std::string reason;     // why it failed
  bool replaced = false;  // copied over the drive's copy that was found damaged
  bool noSpace = false;   // it failed for want of space on the drive
};

// Gives one drive the copy of one pending file it lacks:
//  - its path below the archive root is dest_path without the archive root
//    and its "/", when dest_path starts with them; otherwise dest_path's last
//    component. When that path would leave the drive root: failed.
//  - its bytes come from ByteSource::locate over `sources`, so a file missing
//    from the archive is taken from another drive's verified copy; when
//    nothing is found there, from `fallback` when given. Nothing: noSource.
//  - mirrorOne with `sessionId`: copied when it holds (`replaced` when the
//    drive's copy of the file had been found damaged), else failed with its
//    reason.
CatchUp catchUp(Manifest& manifest, const std::string& archive, const Manifest::PendingRow& row,
                const MirrorSpec& mirror, const std::vector<MirrorSpec>& sources,
                std::optional<int64_t> sessionId,
                const std::optional<std::string>& fallback = std::nullopt);

// Catches each drive of `mirrors` up, in the given order, and gives each
// drive's counts under its id (a later drive with the same id replaces the
// earlier entry; no drives give an empty map).
//
// A drive that can be used first has its recorded copies checked (dropLost,
// counted in `lost`), so a copy found missing is copied again in the same
// pass; then the temporary files ended processes left (of every form
// Importer::removeStalePartialsIn knows) are removed from each of its folders
// that holds a recorded copy and from the archive's folder of the same name.
// A drive's files are then Manifest::pending(id) whose source name the drive
// accepts (MirrorSpec::accepts), handled in ascending order of their
// archive path (then key). catchUp over `sources` (absent: `mirrors`
// themselves) without a session counts each in copied, errors or noSource,
// and `failed` (when given) is told each failure (of the copies that fail for
// want of space, counted in noSpace too, only the drive's first); then
// `progress` (when given) is called with (id, k, count, the counts so far)
// once the file at position k is handled.
// A drive whose root is not an existing folder is not served: `failed` is
// told once, with the root, and every pending file counts as an error (one
// error when none is pending).
// A file already proven on a drive is not pending, so a second pass copies
// nothing. Prints nothing, writes no meta key and does not copy the journal
// (callers follow with replicateJournal).
std::map<std::string, SyncResult> sync(
    Manifest& manifest, const std::string& archive, const std::vector<MirrorSpec>& mirrors,
    const std::optional<std::vector<MirrorSpec>>& sources = std::nullopt,
    const Progress& progress = {}, const Failed& failed = {});

// What rechecking one drive's copies of some files did.
struct Recheck {
  std::vector<Lost> lost;             // dropLost's findings
  int64_t copied = 0;                 // of those, copied to the drive again
  // (archive path, reason) of each that was not.
  std::vector<std::pair<std::string, std::string>> failures;
};

// dropLost on `mirror` for `keys`, then, for each copy found lost whose file
// is pending for the drive and accepted by it, catchUp over `sources`
// without a session. For the verdicts, which count a drive copy only while
// the drive holds it.
Recheck recheck(Manifest& manifest, const std::string& archive, const MirrorSpec& mirror,
                const std::vector<MirrorSpec>& sources, const std::vector<std::string>& keys);

// Replaces each drive's journal by a whole copy of the archive's journal
// (archive/.quietframe/journal.jsonl); when the archive has none, touches no
// drive. The copy is streamed into a uniquely named hidden temporary file in
// the drive's ".quietframe" folder (created when missing), flushed to the
// device and renamed over "journal.jsonl", so the drive always holds the old
// journal or the new one, whole. A drive that fails (root missing, folder,
// copy, flush or rename) gets one line on standard error,
// "WARNING: journal replica to <root> failed: <error>", keeps its old journal,
// and the other drives are still served. Never fails. Lines that mirrorOne
// appended to a drive's journal since the last replication are replaced too.
void replicateJournal(const std::string& archive, const std::vector<MirrorSpec>& mirrors);

// The pass that writes a records snapshot to each given drive (the records
// backup to drives): pass RecordsBackup::toDrives
// (engine/protection/records_drive_copies.h). An empty function leaves the
// records alone.
using RecordsToDrives = std::function<void(Manifest&, const std::vector<MirrorSpec>&)>;

// Brings the drives' journal and records up to date together: with no drives
// nothing at all; otherwise replicateJournal, then `recordsToDrives` (when
// given) with the same manifest and drives. Never fails.
void replicateState(Manifest& manifest, const std::string& archive,
                    const std::vector<MirrorSpec>& mirrors,
                    const RecordsToDrives& recordsToDrives);

}  // namespace qf::Mirrors
