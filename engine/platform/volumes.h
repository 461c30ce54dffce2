// Where removable volumes (memory cards, backup drives) appear on this system.
//
// Desktop automounters put a volume at /media/<user>/<label> (Debian, Ubuntu),
// /run/media/<user>/<label> (Fedora, Arch) or /media/<label> (usbmount and
// hand-made mounts). Each folder named in the environment variable
// QUIETFRAME_VOLUMES (colon-separated) is a further root whose every
// sub-folder counts as a volume, mounted or not; it serves setups without an
// automounter and tests.
//
// Tests give the engine a world of their own instead: QUIETFRAME_TEST_VOLUMES
// (colon-separated, possibly empty) replaces /media/<user>, /run/media/<user>
// and /media as the roots whose mount points count, and QUIETFRAME_TEST_MOUNTS
// names a file in the mount table's format that stands for the system's.
// Neither is meant for users.
//
// <user> is the login name of the effective user (the password database,
// else $USER); without one the two per-user roots are left out.
//
// Every function reads the environment afresh and the mount table as this
// command last pictured it (mountTablePicture); none keeps state of its own;
// all are thread-safe as long as nobody changes the environment meanwhile.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qf::platform::Volumes {

// What the listing is made from; current() fills it from the running system.
// Tests build their own.
struct Places {
  std::string user;                       // empty: no per-user roots
  std::vector<std::string> extraRoots;    // the QUIETFRAME_VOLUMES folders
  std::string mountInfoPath = "/proc/self/mountinfo";
  // Where /media and /run lie: empty for the system's own; tests name a
  // folder that stands for the root folder.
  std::string systemRoot = "";
  // Set: the roots that stand for /media/<user>, /run/media/<user> and /media
  // (QUIETFRAME_TEST_VOLUMES); user and systemRoot then play no part.
  std::optional<std::vector<std::string>> mountRoots = std::nullopt;
};

Places current();

// The folders under which volumes appear, in this order: /media/<user>,
// /run/media/<user>, /media, then each QUIETFRAME_VOLUMES folder (standardised,
// empty pieces and repeats dropped). Folders that do not exist are listed too.
std::vector<std::string> roots();
std::vector<std::string> roots(const Places& places);

// The volume folders now: every mount point of the mount table that lies
// directly in /media/<user>, /run/media/<user> or /media (and is not itself
// one of the roots), plus every sub-folder (hidden ones included; a symbolic
// link to a folder counts) of each QUIETFRAME_VOLUMES folder. Sorted by last
// path component (byte order, stable), each path once. An unreadable mount
// table or folder contributes nothing; never fails.
std::vector<std::string> mounted();
std::vector<std::string> mounted(const Places& places);

// The folders directly in /media/<user>, /run/media/<user> and /media that
// are not mount points (nor roots themselves): what a user may take for a
// card that is not mounted. Sorted as mounted(); never fails.
std::vector<std::string> unmountedFolders();
std::vector<std::string> unmountedFolders(const Places& places);

// True when `path`, standardised, lies directly in one of the roots and is not
// itself a root: the engine's test for "this source is a volume" (a card), as
// opposed to a watched folder. Text only, no file-system access.
bool isDirectlyInVolumes(const std::string& path);
bool isDirectlyInVolumes(const std::string& path, const Places& places);

// The roots for messages, as globs: "/media/alice/*, /run/media/alice/* or
// /media/*" (followed by the QUIETFRAME_VOLUMES folders when set), for texts
// such as "no card mounted (no " + rootsText() + " with a DCIM folder)".
std::string rootsText();
std::string rootsText(const Places& places);

}  // namespace qf::platform::Volumes
