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
// remembered, lies on that file system. A drive with nothing remembered is
// set up on first sight: the id its folder holds is adopted, or a new one is
// written there; except that a folder holding the id of another configured
// drive, or a mount point with nothing mounted (named in the file-system
// table, or an empty folder below /media, /run/media or /mnt), is left alone.
// A folder that is refused gets nothing written. A settings change of a
// drive's root is a new setup of that drive.
//
// survey() reads and, on first sight, writes "drives.json" (atomically, under
// the lock file ".drives.json.lock" beside it, so concurrent engine processes
// agree) and the drive's id file. Everything else only reads. Thread-safe as
// far as the files allow: no state of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/core/disk_facts.h"
#include "engine/core/mirror_spec.h"

namespace qf::DriveIdentity {

inline constexpr const char* recordsFile = "drives.json";

// The id file of the drive at `root`: root/.quietframe/drive_id.
std::string idFile(const std::string& root);

// The id the drive at `root` carries: the first line of its id file when that
// is a UUID in canonical text; nothing otherwise.
std::optional<std::string> carried(const std::string& root);

// One configured drive as found now.
struct Found {
  MirrorSpec mirror;                // with `identity` set when connected
  std::optional<std::string> away;  // why it is not connected (one line); nothing when it is
};

// Every drive of `mirrors`, in order, as found now by the rules above. With
// no state directory nothing is remembered or written: a drive is connected
// when the rules of a first sight allow it, with the id it carries (or none).
std::vector<Found> survey(const std::vector<MirrorSpec>& mirrors,
                          const std::optional<std::string>& stateDir, const DiskFacts& facts);

// Why `mirror` must not be written now, as words that follow its root and
// ": ": its `identity` is set and its folder no longer holds it (the drive
// was pulled, another one is mounted there). Nothing otherwise. A read of one
// small file: callers ask before each write.
std::optional<std::string> notHeld(const MirrorSpec& mirror);

}  // namespace qf::DriveIdentity
