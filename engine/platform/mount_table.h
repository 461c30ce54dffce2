// The kernel's mount table (/proc/self/mountinfo), parsed.
//
// Line format (proc(5)):
//   36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue
//   id parent major:minor root mount-point options [optional fields...] - type source super-options
// The root, mount point, type and source have blanks, tabs, newlines and
// back-slashes written as octal escapes ("\040", "\011", "\012", "\134").
//
// All functions are thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::platform {

struct MountEntry {
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;        // unescaped
  std::string mountPoint;  // unescaped
  std::string fsType;      // unescaped
  std::string source;      // unescaped; "none" or empty for some file systems
};

// Every well-formed line of `text`, in order; malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// The table at `path` (default: this process's); empty when it cannot be read.
std::vector<MountEntry> readMountInfo(const std::string& path = "/proc/self/mountinfo");

// The table at `path` as this process last read it. This process's own
// table ("/proc/self/mountinfo") is read once, at the first call, and again
// only after retakeMountTable(): one command works on one picture of what is
// mounted. Any other path is read afresh each time.
std::shared_ptr<const std::vector<MountEntry>> mountTablePicture(
    const std::string& path = "/proc/self/mountinfo");

// Makes the next mountTablePicture() read this process's table again: for a
// step that must look at the system once more on purpose (just before a
// delete).
void retakeMountTable();

// Undoes the octal escapes of one field.
std::string unescapeMountField(std::string_view field);

// True when `mountPoint` is `path` or a folder above it ("/" holds everything;
// "/media/CARD" holds "/media/CARD/DCIM" but not "/media/CARD2"). Both are
// absolute, standardised paths.
bool mountPointHolds(std::string_view mountPoint, std::string_view path);

// The entry of the file system holding `path` (absolute, symbolic links
// resolved) whose device is major:minor: among the entries with that device,
// the one whose mount point is the longest that holds the path (the later
// entry on a tie, as a later mount covers an earlier one). When no entry has
// that device, the longest holding mount point regardless of device. Nothing
// when no mount point holds the path.
std::optional<MountEntry> findMount(const std::vector<MountEntry>& entries, const std::string& path,
                                    unsigned major, unsigned minor);

}  // namespace qf::platform
