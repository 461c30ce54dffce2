// Small POSIX file helpers shared by the engine.
//
// All functions are thread-safe (they touch only their arguments and the
// descriptors they are given). Paths are plain byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include <utility>

#include "engine/core/result.h"

namespace qf::fileio {

// Owns one file descriptor and closes it when it goes away.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  // Closes the descriptor now; false when close reported an error.
  bool reset();

 private:
  int fd_;
};

// Reads until `count` bytes arrived or end of file, retrying short reads and
// EINTR. Returns the number of bytes read (less than count only at end of
// file), or -1 on a read error (errno set).
ssize_t readUpTo(int fd, void* buf, size_t count);

// Same at an offset (pread), leaving the file position alone.
ssize_t preadUpTo(int fd, void* buf, size_t count, off_t offset);

// Writes all of `count` bytes, retrying short writes and EINTR. False on error.
bool writeAll(int fd, const void* buf, size_t count);

// Whole file as bytes; nothing when it cannot be opened or read.
std::optional<std::string> readFile(const std::string& path);

// Replaces `path` with `bytes` so that a reader sees the old file or the new
// one, never a missing or half-written file: the bytes go to a uniquely named
// hidden temporary file in the same folder, which is then renamed over `path`.
// With `durable`, the temporary file is flushed to the device before the
// rename and the folder afterwards. `mode` is the new file's permission bits,
// set when the file is created (not changed afterwards). On failure the old
// file is untouched and no temporary file is left behind.
Status<> replaceFile(const std::string& path, std::string_view bytes,
                     bool durable = false, mode_t mode = 0644);

// Flushes a folder's entries (after a rename into it). Errors are ignored.
void syncDirectory(const std::string& dir);

// Renames `from` to `to` only when nothing is at `to` (renameat2's
// RENAME_NOREPLACE; on a file system without it, a look first), so a file
// that appeared there since the name was chosen is never replaced. False,
// errno set, when it was not renamed.
bool renameFresh(const std::string& from, const std::string& to);

// Size of a regular file or anything stat() reports on; nothing when stat fails.
std::optional<int64_t> fileSize(const std::string& path);

bool exists(const std::string& path);
bool isDirectory(const std::string& path);

// Creates a folder and its missing parents (mode 0755). True when the folder
// exists afterwards; otherwise errno holds the reason of the mkdir that
// failed (that of the first missing folder that could not be made).
bool makeDirs(const std::string& path);

// A fresh folder only this user can enter: mkdtemp (mode 0700, a name no one
// can guess or claim first) of `root`/`prefix` followed by six random
// characters. Fails with the system's error.
Result<std::string> makePrivateFolder(const std::string& root, const std::string& prefix);

// $TMPDIR when it is set and not empty, else "/tmp".
std::string tmpDir();

// The folder part and the last component of a path ("/a/b/c.jpg" gives
// "/a/b" and "c.jpg"; "c.jpg" gives "." and "c.jpg").
std::string parentPath(const std::string& path);
std::string lastComponent(const std::string& path);

// The text after the last "." of `name`, ASCII letters lower-cased; empty
// when it has no dot ("a.tar.GZ" -> "gz", "README" -> "", "a." -> ""). For a
// path, pass its lastComponent().
std::string lowerExtension(std::string_view name);

// `path` with "." and empty components dropped and each ".." removing the
// component before it ("/a/./b/../c/" -> "/a/c"). A leading "/" stays; ".."
// at the top of an absolute path is dropped ("/.." -> "/"), at the top of a
// relative one kept ("../x"). The empty result is ".". Text only: no file
// system access, links are not followed.
std::string standardize(const std::string& path);

// Joins two path parts with exactly one "/".
std::string join(const std::string& a, const std::string& b);

}  // namespace qf::fileio
