#include "engine/importing/drive_spot.h"

#include <sys/stat.h>

#include "engine/core/quick_key.h"

namespace qf::DriveSpot {

Spot inspect(const std::string& path, const std::string& sha, int64_t size,
             const PathQuestion& namedByOther, const PathQuestion& recordedHere) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return namedByOther(path) ? Spot::foreign : Spot::free;
  // A link is never taken for the copy: its bytes may live off the drive.
  if (!S_ISREG(st.st_mode)) return Spot::foreign;
  if (st.st_size == size && QuickKey::verify(path, sha, size)) return Spot::sameFile;
  return recordedHere(path) ? Spot::ours : Spot::foreign;
}

}  // namespace qf::DriveSpot
