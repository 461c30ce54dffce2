/*
 * Tells whether a backup drive is full by joining a stored mark with a fresh measure. note sets or
 * empties the mark after a pass; now reads it and measures only when it is set. Both look at
 * pending rows narrowed to what the drive accepts, so a file it refuses neither keeps the mark nor
 * adds to the bytes waiting.
 */
#include "engine/protection/drive_full.h"

#include "engine/core/human_bytes.h"

namespace qf::DriveFull {

Room room(const Manifest& manifest, const MirrorSpec& drive, const Staging::CapacityReader& capacity) {
  Room out;
  for (const auto& row : manifest.pending(drive.id)) {
    if (!drive.accepts(row.srcName)) continue;
    ++out.waiting;
    out.waitingBytes += row.size;
  }
  out.free = capacity(drive.root);
  return out;
}

void note(Manifest& manifest, const MirrorSpec& drive, int64_t noSpace, const std::string& stamp) {
  const std::string key = metaPrefix + drive.id;
  if (noSpace >= 1) {
    (void)manifest.metaSet(key, stamp);
    return;
  }
  const auto mark = manifest.metaGet(key);
  if (!mark || mark->empty()) return;
  // One accepted file still waiting keeps the mark. Clearing stores empty text, which now treats
  // like an absent row.
  for (const auto& row : manifest.pending(drive.id))
    if (drive.accepts(row.srcName)) return;
  (void)manifest.metaSet(key, "");
}

std::optional<Room> now(const Manifest& manifest, const MirrorSpec& drive,
                        const Staging::CapacityReader& capacity) {
  const auto mark = manifest.metaGet(metaPrefix + drive.id);
  if (!mark || mark->empty()) return std::nullopt;
  Room r = room(manifest, drive, capacity);
  // Equal room is enough: with 7 bytes waiting, 7 free is not full and 6 is.
  if (r.waiting < 1 || !r.free || *r.free >= r.waitingBytes) return std::nullopt;
  return r;
}

std::string text(const std::string& driveId, const Room& r) {
  return "backup drive '" + driveId + "' is full: " + (r.free ? humanBytes(*r.free) + " free" : "free space unknown") +
         ", " + std::to_string(r.waiting) + " file(s) (" + humanBytes(r.waitingBytes) + ") waiting";
}

}  // namespace qf::DriveFull
