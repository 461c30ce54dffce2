// DriveIdentity: whether the folder of a configured backup drive holds that
// drive now.
//
// A drive's folder that exists proves little: the mount point of a fixed
// mount (an fstab entry, a drive pulled with "umount -l") stays behind as an
// empty folder on the computer's own disk when the drive is away. So each
// drive carries an id of its own, a random UUID in the file
// ".quietframe/drive_id" below its root, written by the engine the first time
// it finds the drive, and remembered in the state directory's "drives.json"
// together with the drive's root, the UUID of the file system it was on
// (when the disk gives one) and whether the user took the folder with
// trust():
//   {"drives": {"<drive id>": {"root": "...", "id": "...", "file_system": "...",
//                              "trusted": true}}}
//
// No drive is ever at a place that would make its copies no second copy, or
// put them where they are lost or imported again (clash()): a folder that
// is, lies inside or holds the archive, the state folder, a watched folder, a
// card or another configured drive's folder, that lies inside a DCIM folder,
// that is the mount point of a file system with a DCIM folder at its top, or
// that lies on a file system kept in memory (tmpfs, ramfs, zram). Such a
// drive is not connected, whatever is remembered of it, and trust() refuses
// it.
//
// The file systems of Evidence::homes ("/", the archive, the state folder)
// are the computer's own. A folder there is a drive only by the user's word:
//   - a drive remembered with the file system of a disk of its own, whose
//     folder now lies on a home's file system, is a drive that is not
//     plugged in: nothing is mounted at its folder. trust() refuses it too;
//     moving a drive's backups to another disk is removing the drive and
//     adding the new one;
//   - a drive remembered without a file system (the engine before this rule
//     took bare mount folders on sampled evidence) whose folder lies on a
//     home's file system is not connected until the user takes it, unless
//     the user did (trusted).
// Otherwise a drive with a remembered id (for its current root) is
// connected only when its folder exists, holds that id and, when a
// file-system UUID was remembered, lies on that file system. A folder that
// lost the id (the drive reformatted, the file deleted) is not taken back
// here: only the user does that (trust()).
//
// A drive with nothing remembered is set up on first sight only when its
// folder lies on a mounted file system other than the homes' and
//   - copies are recorded for the drive (Evidence::recorded): most of a
//     sample of them are there and read back to their recorded digest;
//   - or nothing is recorded: a drive, or a folder the user made on one.
// Then the id its folder holds is adopted, or a new one is written there. A
// folder holding the id of another configured drive is never taken. A
// folder that is refused gets nothing written, and the reason names the
// remedy (trust-drive) where the user may give it. A settings change of a
// drive's root is a new setup of that drive.
//
// survey() reads and, on first sight, writes "drives.json" (atomically, under
// the lock file ".drives.json.lock" beside it, so concurrent engine processes
// agree) and the drive's id file. Everything else only reads. Thread-safe as
// far as the files allow: no state of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/disk_facts.h"
#include "engine/core/mirror_spec.h"
#include "engine/core/result.h"

namespace qf::DriveIdentity {

inline constexpr const char* recordsFile = "drives.json";

// The id file of the drive at `root`: root/.quietframe/drive_id.
std::string idFile(const std::string& root);

// The id the drive at `root` carries: the first line of its id file when that
// is a UUID in canonical text; nothing otherwise.
std::optional<std::string> carried(const std::string& root);

// How many recorded copies a first sight reads back.
inline constexpr int sampleSize = 16;

// A copy recorded on a drive: its path (below the drive's root), size and
// SHA-256 (64 lower-case hex characters) as it was proven.
struct RecordedCopy {
  std::string path;
  int64_t size = 0;
  std::string sha256;
};

// A place no drive's folder may be, lie inside or hold, and what it is, in
// words that follow "is", "lies inside" or "holds": "the archive folder".
struct Guarded {
  std::string path;
  std::string what;
};

// What a drive's folder is judged against besides the records (see above).
struct Evidence {
  std::vector<std::string> homes;  // folders whose file systems are the computer's own
  std::vector<Guarded> guarded;    // the archive, the state folder, watched folders, cards
  // Up to sampleSize copies recorded for the drive with this id; empty
  // function: nothing is known.
  std::function<std::vector<RecordedCopy>(const std::string& driveId)> recorded;
};

// The one folder through which the drive configured at `root` is judged and
// written (its identity, copies, journal and records snapshot): `root`'s text
// standardized when that names the folder the kernel resolves `root` to,
// else that folder's real form (a ".." after a link: the kernel leaves the
// link's target, the text the folder holding the link).
std::string settledRoot(const std::string& root);

// Why no drive may be at `root`, as one line that begins with `root`: it is,
// lies inside or holds a place of `guarded`, lies inside a folder named
// "DCIM", is the mount point of a file system with a "DCIM" folder at its
// top (a card), or lies on a file system that the mount table of `facts`
// shows is kept in memory (tmpfs, ramfs, devtmpfs, or a zram or RAM-disk
// device). Nothing when none of these holds. A place is judged by what
// the kernel says, not by its path's text: both are resolved as the kernel
// reads them (links, then ".."), and then compared by the device and inode of
// each and of the folders above them (a bind mount of the place), and by
// where each lies on its file system as the mount table of `facts` tells it
// (a bind mount of a folder inside the place; a second mount of a card's
// device, which a FUSE mount shows with a device number of its own).
std::optional<std::string> clash(const std::string& root, const std::vector<Guarded>& guarded,
                                 const DiskFacts& facts);

// Why a drive is not connected, named in the status document
// ("not_connected_kind"), which the application's words follow.
enum class Away {
  notPluggedIn,  // nothing is mounted at its folder: the folder is missing, or lies on a home's
                 // file system while the drive is remembered on its own, or was never known
  lostIdentity,  // a file system of its own at the folder (or the one the user took it on)
                 // without the drive's identity: the one case the user may take back (needsTrust)
  otherDrive,    // the folder holds another drive
  clash,         // the folder is, lies inside or holds a card, the archive, the state, a watched
                 // folder or another drive's folder, or lies in memory (clash())
  unreadable,    // anything else: the records cannot be read, the identity cannot be written
};
// "not_plugged_in", "lost_identity", "other_drive", "clash", "unreadable".
const char* awayName(Away kind);

// The command that takes the folder at a drive's root as that drive.
std::string trustCommand(const std::string& driveId);

// One configured drive as found now.
struct Found {
  MirrorSpec mirror;                // with `identity` set when connected
  std::optional<std::string> away;  // why it is not connected (one line); nothing when it is
  Away kind = Away::unreadable;     // (away only) which case `away` tells
  // Its folder is a file system of its own without the drive's identity: the
  // user may take it back with trustCommand() (kind lostIdentity).
  bool needsTrust = false;
};

// Every drive of `mirrors`, in order, as found now by the rules above, each
// with its root settled (settledRoot) before it is judged. With
// no state directory nothing is remembered or written: a drive is connected
// when the rules of a first sight allow it, with the id it carries (or none).
std::vector<Found> survey(const std::vector<MirrorSpec>& mirrors,
                          const std::optional<std::string>& stateDir, const DiskFacts& facts,
                          const Evidence& evidence);

// Why trust() took nothing.
struct TrustError {
  enum class Kind {
    noFolder,   // the drive's folder is missing or not a folder
    refused,    // it holds another configured drive
    clash,      // a clash(): a card, the archive, the state, a watched folder, another drive, memory
    unplugged,  // the drive is remembered on a disk of its own and nothing is mounted there
    unwritten,  // its id or the records could not be written
  };
  Kind kind = Kind::unwritten;
  std::string detail;  // one line
};

// The user's word that the folder now at `mirror`'s root is that drive (the
// drive is in hand): the id it carries is kept, or a new one is written
// there, and the drive is remembered with that root, its file system and
// the mark that the user took it, in place of anything remembered for it
// before. Refused, with nothing written, for a clash() with
// `evidence.guarded` or the folder of another drive of `mirrors`, for a
// folder holding another configured drive's id, and
// for a folder on a home's file system when the drive is remembered on a
// disk of its own. `mirror`'s root is taken as given: callers settle it
// (settledRoot) once and write through it. Gives the id. (Tests that set up a
// drive may leave out
// `evidence`: then no home or guarded place is known.)
Result<std::string, TrustError> trust(const MirrorSpec& mirror, const std::vector<MirrorSpec>& mirrors,
                                      const std::string& stateDir, const DiskFacts& facts,
                                      const Evidence& evidence = {});

// Why trust() would refuse `mirror` now, with nothing written anywhere: the
// same refusals, judged by the records of `stateDir` (none without one). A
// drive not yet in the settings has an id of its own that no other drive
// has (or none). Nothing when trust() would take it.
std::optional<TrustError> refusal(const MirrorSpec& mirror, const std::vector<MirrorSpec>& mirrors,
                                  const std::optional<std::string>& stateDir, const DiskFacts& facts,
                                  const Evidence& evidence);

// Why `mirror` must not be written now, as words that follow its root and
// ": ": its `identity` is set and its folder no longer holds it (the drive
// was pulled, another one is mounted there). Nothing otherwise. A read of one
// small file: callers ask before each write.
std::optional<std::string> notHeld(const MirrorSpec& mirror);

}  // namespace qf::DriveIdentity
