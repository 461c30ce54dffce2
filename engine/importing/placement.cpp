#include "engine/importing/placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "engine/core/quick_key.h"

namespace qf::Importer {

std::optional<Date> modificationTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Date(std::chrono::microseconds(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000 +
                                        st.st_mtim.tv_nsec / 1000));
}

std::pair<std::string, std::string> dayFolders(Date d) {
  return {localtime::year(d), localtime::day(d)};
}

std::string isoTimestamp(Date d) { return localtime::isoTimestamp(d); }

std::optional<std::string> uniqueDest(const std::string& dest, const TakenPredicate& taken) {
  auto isFree = [&](const std::string& p) { return !fileio::exists(p) && !(taken && taken(p)); };
  if (isFree(dest)) return dest;
  std::string folder = fileio::parentPath(dest);
  std::string name = fileio::lastComponent(dest);
  auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);  // with its "."
  for (int n = 1; n <= 999; ++n) {
    std::string alt = fileio::join(folder, stem + "_" + std::to_string(n) + ext);
    if (isFree(alt)) return alt;
  }
  return std::nullopt;
}

std::string partialPath(const std::string& dest) {
  return fileio::join(fileio::parentPath(dest), "." + fileio::lastComponent(dest) + ".part");
}

std::string relativePath(const std::string& file, const std::string& root) {
  std::string f = fileio::standardize(file);
  std::string r = fileio::standardize(root);
  std::string prefix = r == "/" ? "/" : r + "/";
  if (f.size() > prefix.size() && f.compare(0, prefix.size(), prefix) == 0)
    return f.substr(prefix.size());
  return fileio::lastComponent(f);
}

Result<std::string> copyHashing(const std::string& src, const std::string& dest, int64_t size,
                                Date mtime) {
  std::string folder = fileio::parentPath(dest);
  if (!fileio::makeDirs(folder)) return lastIoError("create folder " + folder);
  std::string part = partialPath(dest);
  ::unlink(part.c_str());

  auto fail = [&](IoError err) -> Result<std::string> {
    ::unlink(part.c_str());
    return err;
  };

  fileio::UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(lastIoError("open " + src));
  fileio::UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (out.get() < 0) return fail(lastIoError("create " + part));

  HashingWriter hash;
  std::vector<char> buf(static_cast<size_t>(QuickKey::copyChunk));
  int64_t copied = 0;
  for (;;) {
    ssize_t n = fileio::readUpTo(in.get(), buf.data(), buf.size());
    if (n < 0) return fail(lastIoError("read " + src));
    if (n == 0) break;
    hash.update(buf.data(), static_cast<size_t>(n));
    if (!fileio::writeAll(out.get(), buf.data(), static_cast<size_t>(n)))
      return fail(lastIoError("write " + part));
    copied += n;
  }
  in.reset();

  if (copied != size)
    return fail(IoError{EIO, "copy " + src + ": " + std::to_string(copied) + " bytes copied, " +
                                 std::to_string(size) + " expected"});

  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[0].tv_sec = 0;
  times[1] = toTimespec(mtime);
  if (::futimens(out.get(), times) != 0) return fail(lastIoError("set modification time " + part));

  // Put the bytes on the device before the copy takes its name, then drop the
  // now-clean cached pages so a verification re-read comes from the device.
  if (::fdatasync(out.get()) != 0) return fail(lastIoError("flush " + part));
  ::posix_fadvise(out.get(), 0, 0, POSIX_FADV_DONTNEED);
  if (!out.reset()) return fail(lastIoError("close " + part));

  auto onDisk = fileio::fileSize(part);
  if (!onDisk || *onDisk != size)
    return fail(IoError{EIO, "copy " + src + ": the written file has the wrong size"});

  if (::rename(part.c_str(), dest.c_str()) != 0) return fail(lastIoError("rename " + part));
  fileio::syncDirectory(folder);
  return hash.finishHex();
}

}  // namespace qf::Importer
