/*
 * Marks a folder with a single statx call, so its type, inode and mount id are taken together.
 */
#include "engine/platform/mount_mark.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace qf::platform {

std::optional<MountMark> mountMark(const std::string& path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_INO | STATX_MNT_ID, &st) != 0) return std::nullopt;
  if (!(st.stx_mask & STATX_TYPE) || !S_ISDIR(st.stx_mode)) return std::nullopt;
  MountMark mark;
  // Major 8, minor 1 packs to 0x800000001; the two halves cannot overlap.
  mark.device = (static_cast<uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  mark.inode = st.stx_ino;
  if (st.stx_mask & STATX_MNT_ID) mark.mountId = st.stx_mnt_id;
  return mark;
}

}  // namespace qf::platform
