#include "engine/importing/placement.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "engine/core/quick_key.h"
#include "engine/core/thread_buffer.h"
#include "engine/core/utf8.h"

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

namespace {

// The longest extension (with its ".") that a name cut to fit keeps.
constexpr size_t extensionLimit = 16;

// `stem` cut at a character boundary so that it and `tail` fit in one name.
std::string fitted(const std::string& stem, const std::string& tail) {
  const size_t room = tail.size() < nameLimit ? nameLimit - tail.size() : 0;
  return stem.substr(0, utf8::cutPoint(stem, room)) + tail;
}

// {stem, extension with its "."}: the extension is the last "." and what
// follows, none when there is no "." or it would pass `most` bytes.
std::pair<std::string, std::string> stemAndExtension(const std::string& name,
                                                     size_t most = nameLimit) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot > most) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string archiveName(const std::string& name, const std::string& quickKey) {
  if (name.size() <= nameLimit) return name;
  const auto [stem, ext] = stemAndExtension(name, extensionLimit);
  return fitted(stem, "~" + quickKey.substr(0, 8) + ext);
}

std::string alternativeName(const std::string& dest, int n) {
  if (n == 0) return dest;
  const auto [stem, ext] = stemAndExtension(fileio::lastComponent(dest));
  return fileio::join(fileio::parentPath(dest), fitted(stem, "_" + std::to_string(n) + ext));
}

std::optional<std::string> uniqueDest(const std::string& dest, const TakenPredicate& taken) {
  for (int n = 0; n <= lastAlternative; ++n) {
    std::string alt = alternativeName(dest, n);
    if (!fileio::exists(alt) && !(taken && taken(alt))) return alt;
  }
  return std::nullopt;
}

namespace {

constexpr std::string_view partSuffix = ".part";

// The start of every partial name for `name`: "." and the name, cut at a
// character boundary so that a process id of up to 20 digits and the suffix
// still fit in one component.
std::string partialStem(const std::string& name) {
  const size_t room = nameLimit - 1 - 1 - 20 - partSuffix.size();
  return "." + name.substr(0, utf8::cutPoint(name, room)) + ".";
}

bool processRuns(long pid) {
  return pid == static_cast<long>(::getpid()) || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::string partialPath(const std::string& dest, std::string_view role) {
  std::string name = partialStem(fileio::lastComponent(dest));
  if (!role.empty()) name += std::string(role) + ".";
  return fileio::join(fileio::parentPath(dest), name + std::to_string(::getpid()) + std::string(partSuffix));
}

namespace {

// The suffix an earlier version gave a fetched copy: "<partial name>.fetched".
constexpr std::string_view olderFetchedSuffix = ".fetched";

// The process id a temporary name carries: "." NAME "." [ROLE "."] DIGITS
// ".part", or the older fetched form of that with ".fetched" after it;
// nothing for a name of another form (or none).
std::optional<long> temporaryOwner(std::string_view entry) {
  if (entry.ends_with(olderFetchedSuffix)) entry.remove_suffix(olderFetchedSuffix.size());
  if (!entry.starts_with(".") || !entry.ends_with(partSuffix)) return std::nullopt;
  entry.remove_suffix(partSuffix.size());
  const size_t dot = entry.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view digits = entry.substr(dot + 1);
  if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return std::strtol(std::string(digits).c_str(), nullptr, 10);
}

// Removes the entries of `folder` that `stale` picks.
void removeEntries(const std::string& folder, const std::function<bool(std::string_view)>& stale) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  std::vector<std::string> doomed;
  while (const dirent* de = ::readdir(d))
    if (stale(de->d_name)) doomed.emplace_back(de->d_name);
  ::closedir(d);
  for (const auto& entry : doomed) ::unlink(fileio::join(folder, entry).c_str());
}

}  // namespace

void removeStalePartials(const std::string& dest) {
  const std::string name = fileio::lastComponent(dest);
  const std::string stem = partialStem(name);
  const std::string older = "." + name + std::string(partSuffix);
  removeEntries(fileio::parentPath(dest), [&](std::string_view entry) {
    if (entry == older) return true;
    if (!entry.starts_with(stem)) return false;
    auto pid = temporaryOwner(entry);
    return pid && !processRuns(*pid);
  });
}

void removeStalePartialsIn(const std::string& folder) {
  removeEntries(folder, [](std::string_view entry) {
    if (auto pid = temporaryOwner(entry)) return !processRuns(*pid);
    // The older form, which no process id guards.
    return entry.size() > 1 + partSuffix.size() && entry.starts_with(".") && entry.ends_with(partSuffix);
  });
}

std::string relativePath(const std::string& file, const std::string& root) {
  std::string f = fileio::standardize(file);
  std::string r = fileio::standardize(root);
  std::string prefix = r == "/" ? "/" : r + "/";
  if (f.size() > prefix.size() && f.compare(0, prefix.size(), prefix) == 0)
    return f.substr(prefix.size());
  return fileio::lastComponent(f);
}

namespace {

// copyHashing, and when `sha` is given copyProven.
Result<std::string> copyThroughPartial(const std::string& src, const std::string& dest, int64_t size, Date mtime,
                                       const std::optional<std::string>& sha) {
  std::string folder = fileio::parentPath(dest);
  if (!fileio::makeDirs(folder)) return lastIoError("create folder " + folder);
  removeStalePartials(dest);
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
  constexpr size_t piece = static_cast<size_t>(QuickKey::copyChunk);
  char* buf = ThreadBuffer::of<piece>();
  int64_t copied = 0;
  for (;;) {
    ssize_t n = fileio::readUpTo(in.get(), buf, piece);
    if (n < 0) return fail(lastIoError("read " + src));
    if (n == 0) break;
    hash.update(buf, static_cast<size_t>(n));
    if (!fileio::writeAll(out.get(), buf, static_cast<size_t>(n)))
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
  if (sha) {
    if (const auto back = QuickKey::readBack(part, *sha, size); !back.sound)
      return fail(IoError{EIO, failedProof(dest, back.notReached)});
  }

  if (::rename(part.c_str(), dest.c_str()) != 0) return fail(lastIoError("rename " + part));
  fileio::syncDirectory(folder);
  return hash.finishHex();
}

}  // namespace

std::string failedProof(const std::string& dest, const std::string& notReached) {
  if (notReached.empty()) return "verification failed for " + dest;
  return "verification failed for " + dest + ": it could not be read back from its device: " + notReached;
}

Result<std::string> copyHashing(const std::string& src, const std::string& dest, int64_t size, Date mtime) {
  return copyThroughPartial(src, dest, size, mtime, std::nullopt);
}

Result<std::string> copyProven(const std::string& src, const std::string& dest, int64_t size, Date mtime,
                               const std::string& sha) {
  return copyThroughPartial(src, dest, size, mtime, sha);
}

}  // namespace qf::Importer
