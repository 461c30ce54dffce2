// DriveFull: a backup drive that took no more copies for want of space,
// told as full while it still has less room than what waits for it.
//
// Two facts make "full": a pass met the drive's want of space (a meta mark,
// "drive_full_" + id, holding the time of that pass), and now, when asked,
// the drive's free space is less than the files waiting for it. The mark
// alone would outlive the space the user freed; the free space alone would
// call a new, empty drive "full" while it is only smaller than the backlog it
// has not yet been given. A pass that meets no want of space and leaves
// nothing waiting clears the mark.
//
// Thread safety: that of the Manifest (one thread at a time).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/manifest.h"
#include "engine/core/mirror_spec.h"
#include "engine/protection/staging.h"

namespace qf::DriveFull {

inline constexpr const char* metaPrefix = "drive_full_";

// What stands on a full drive.
struct Room {
  std::optional<int64_t> free;  // bytes available now (statvfs); nothing when unknown
  int64_t waiting = 0;          // files waiting for the drive that it accepts
  int64_t waitingBytes = 0;
  bool operator==(const Room&) const = default;
};

// What to do about it, after the drive's name.
inline constexpr const char* remedy = "free space on it or use another drive";

// The drive's room now: its free space and what waits for it.
Room room(const Manifest& manifest, const MirrorSpec& drive,
          const Staging::CapacityReader& capacity = Staging::availableCapacity);

// After a pass that copied to the connected `drive`: `noSpace` copies that
// failed for want of space mark it (the time of `stamp`); none clears a mark
// once nothing waits for the drive. A write that fails is ignored.
void note(Manifest& manifest, const MirrorSpec& drive, int64_t noSpace, const std::string& stamp);

// Whether the connected `drive` is full now: marked, something waits for it
// and its free space is less than the bytes waiting. Gives its room when so;
// nothing otherwise or when the free space cannot be read.
std::optional<Room> now(const Manifest& manifest, const MirrorSpec& drive,
                        const Staging::CapacityReader& capacity = Staging::availableCapacity);

// "backup drive 'usb' is full: 1.2 MB free, 1259 file(s) (480.0 MB) waiting"
// (an unknown free space: "free space unknown").
std::string text(const std::string& driveId, const Room& room);

}  // namespace qf::DriveFull
