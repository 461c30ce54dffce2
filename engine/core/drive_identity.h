// DriveIdentity: whether the folder of a configured backup drive holds that
// drive now.
//
// A drive's folder that exists proves little: the mount point of a fixed
// mount (an fstab entry, a drive pulled with "umount -l") stays behind as an
// empty folder on the computer's own disk when the drive is away. So each
// drive carries an id of its own, a random UUID in the file
// ".quietframe/drive_id" below its root, written by the engine the first time
// it finds the drive, and remembered in the state directory's "drives.json"
// together with the drive's root and the UUID of the file system it was on
// (when the disk gives one):
//   {"drives": {"<drive id>": {"root": "...", "id": "...", "file_system": "..."}}}
//
// A drive with a remembered id (for its current root) is connected only when
// its folder exists, holds that id and, when a file-system UUID was
// remembered, lies on that file system. A folder that lost the id (the drive
// reformatted, the file deleted) is not taken back here: only the user does
// that (trust()).
//
// A drive with nothing remembered is set up on first sight only on evidence
// that its folder is the drive, since a mount point with nothing mounted is
// an ordinary folder on the computer's own disk:
//   - copies are recorded for the drive (Evidence::recorded): a sample of
//     them is there, each a regular file of its recorded size. When none of
//     the sample is there the folder is not the drive, wherever it lies;
//   - nothing is recorded, and the folder lies on a mounted file system other
//     than the ones holding Evidence::homes ("/", the archive, the state
//     folder): a drive, or a folder the user made on one.
// Then the id its folder holds is adopted, or a new one is written there. A
// folder holding the id of another configured drive is never taken. A
// folder that is refused gets nothing written, and the reason names the
// remedy (trust-drive). A settings change of a drive's root is a new setup
// of that drive.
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

// How many recorded copies a first sight looks for.
inline constexpr int sampleSize = 16;

// A copy recorded on a drive: its path (below the drive's root) and size.
struct RecordedCopy {
  std::string path;
  int64_t size = 0;
};

// What a first sight may take as evidence (see above).
struct Evidence {
  std::vector<std::string> homes;  // folders whose file systems are not a drive's
  // Up to sampleSize copies recorded for the drive with this id; empty
  // function: nothing is known.
  std::function<std::vector<RecordedCopy>(const std::string& driveId)> recorded;
};

// The command that takes the folder at a drive's root as that drive.
std::string trustCommand(const std::string& driveId);

// One configured drive as found now.
struct Found {
  MirrorSpec mirror;                // with `identity` set when connected
  std::optional<std::string> away;  // why it is not connected (one line); nothing when it is
  // Its folder is there but not (or no longer) known as the drive: the user
  // may take it with trustCommand().
  bool needsTrust = false;
};

// Every drive of `mirrors`, in order, as found now by the rules above. With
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
    unwritten,  // its id or the records could not be written
  };
  Kind kind = Kind::unwritten;
  std::string detail;  // one line
};

// The user's word that the folder now at `mirror`'s root is that drive (the
// drive is in hand): the id it carries is kept, or a new one is written
// there, and the drive is remembered with that root and its file system, in
// place of anything remembered for it before. Gives the id.
Result<std::string, TrustError> trust(const MirrorSpec& mirror, const std::vector<MirrorSpec>& mirrors,
                                      const std::string& stateDir, const DiskFacts& facts);

// Why `mirror` must not be written now, as words that follow its root and
// ": ": its `identity` is set and its folder no longer holds it (the drive
// was pulled, another one is mounted there). Nothing otherwise. A read of one
// small file: callers ask before each write.
std::optional<std::string> notHeld(const MirrorSpec& mirror);

}  // namespace qf::DriveIdentity
