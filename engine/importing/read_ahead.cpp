/*
 * Opens a file just long enough to hand the kernel read-ahead advice for all of it or for its two
 * ends, then closes it.
 */
#include "engine/importing/read_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include "engine/core/file_io.h"
#include "engine/core/quick_key.h"

namespace qf::ReadAhead {
namespace {

void willNeed(const std::string& path, int64_t size, bool keyOnly) {
  fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return;
  // When head and tail would meet or overlap, one range covers both; this also keeps size - tail
  // from going negative below.
  if (!keyOnly || size <= QuickKey::head + QuickKey::tail) {
    ::posix_fadvise(fd.get(), 0, size, POSIX_FADV_WILLNEED);
    return;
  }
  ::posix_fadvise(fd.get(), 0, QuickKey::head, POSIX_FADV_WILLNEED);
  ::posix_fadvise(fd.get(), size - QuickKey::tail, QuickKey::tail, POSIX_FADV_WILLNEED);
}

}  // namespace

void keyParts(const std::string& path, int64_t size) { willNeed(path, size, true); }

void whole(const std::string& path, int64_t size) { willNeed(path, size, false); }

}  // namespace qf::ReadAhead
