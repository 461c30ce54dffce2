/*
 * Wraps POSIX calls for reading, writing, renaming and creating files, and handles paths as text.
 * The read and write loops continue after short transfers and EINTR, and failures reach the caller
 * as errno or as an IoError built from it by lastIoError. Because errno is shared by successive
 * calls, it is captured before any cleanup that could overwrite it. replaceFile ties the parts
 * together: a temporary name beside the target, writeAll, an optional fsync, close, rename, and
 * then syncDirectory.
 */
#include "engine/core/file_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <vector>

namespace qf {

IoError lastIoError(const std::string& what) {
  // Saved first, because building the message may itself change errno.
  int e = errno;
  return IoError{e, what + ": " + std::strerror(e)};
}

namespace fileio {

ssize_t readUpTo(int fd, void* buf, size_t count) {
  size_t got = 0;
  auto* p = static_cast<char*>(buf);
  while (got < count) {
    ssize_t n = ::read(fd, p + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

ssize_t preadUpTo(int fd, void* buf, size_t count, off_t offset) {
  size_t got = 0;
  auto* p = static_cast<char*>(buf);
  while (got < count) {
    // The offset moves on with what has arrived, so a short read resumes at the right place.
    ssize_t n = ::pread(fd, p + got, count - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool writeAll(int fd, const void* buf, size_t count) {
  size_t done = 0;
  auto* p = static_cast<const char*>(buf);
  while (done < count) {
    ssize_t n = ::write(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

// A name no other writer picks: the target's name, the pid and random letters.
std::string temporaryNameFor(const std::string& path) {
  // One generator per thread needs no lock; the pid in the name separates processes.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  // sizeof counts the literal's terminating zero, so 1 is taken off to leave the 36 usable
  // characters.
  for (int i = 0; i < 10; ++i) suffix += letters[rng() % (sizeof letters - 1)];
  // For "/a/b.jpg" and pid 42 this gives "/a/.b.jpg.42.", ten random characters and ".tmp".
  // Staying in the target's folder keeps the later rename within one file system.
  return join(parentPath(path),
              "." + lastComponent(path) + "." + std::to_string(::getpid()) + "." + suffix + ".tmp");
}

}  // namespace

Status<> replaceFile(const std::string& path, std::string_view bytes, bool durable, mode_t mode) {
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = temporaryNameFor(path);
    // O_EXCL makes the open fail if the name is taken, so another writer's file is not truncated.
    // The process's umask still applies to mode.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // Only a taken name is worth another attempt; other errors would meet the next name too.
    if (fd < 0 && errno != EEXIST) return lastIoError("create " + tmp);
  }
  if (fd < 0) return lastIoError("create " + tmp);
  if (!writeAll(fd, bytes.data(), bytes.size()) || (durable && ::fsync(fd) != 0)) {
    // Built before close and unlink, either of which could replace the errno being reported.
    IoError err = lastIoError("write " + tmp);
    ::close(fd);
    ::unlink(tmp.c_str());
    return err;
  }
  // Some file systems report a failed write only at close, so this is checked before the old file
  // is replaced. The descriptor is not closed a second time on failure.
  if (::close(fd) != 0) {
    IoError err = lastIoError("close " + tmp);
    ::unlink(tmp.c_str());
    return err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    IoError err = lastIoError("rename " + tmp);
    ::unlink(tmp.c_str());
    return err;
  }
  // The rename is an entry in the folder, so it needs a flush of its own to survive a power loss.
  if (durable) syncDirectory(parentPath(path));
  return Done{};
}

void syncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::optional<int64_t> fileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a dangling symbolic link counts as existing, whereas
  // isDirectory follows links.
  return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirs(const std::string& path) {
  if (path.empty()) return false;
  if (isDirectory(path)) return true;
  std::string parent = parentPath(path);
  // Recurses only into a missing parent: for "/a/b/c" with just "/a" present, "/a/b" is made
  // first. A parent that exists as a plain file is left to the mkdir below, whose error then gives
  // the reason.
  if (parent != path && parent != "." && parent != "/" && !exists(parent) && !makeDirs(parent)) return false;
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  const int why = errno;  // the stat below must not replace the mkdir's reason
  // Another process may have made the folder since the first look, which counts as success.
  if (isDirectory(path)) return true;
  errno = why;
  return false;
}

std::string parentPath(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  // Without this case "/a" would give an empty parent instead of the root.
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

Result<std::string> makePrivateFolder(const std::string& root, const std::string& prefix) {
  std::string pattern = join(root, prefix + "XXXXXX");
  // mkdtemp overwrites the six X characters in place, so after success pattern holds the folder's
  // real name.
  if (::mkdtemp(pattern.data()) == nullptr) return lastIoError("mkdtemp " + pattern);
  return pattern;
}

std::string tmpDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

std::string lowerExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string lastComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  // Trailing slashes are gone by now, so "/a/b/" gives "b"; the root alone gives the empty text.
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool UniqueFd::reset() {
  // The member is cleared before closing, so a later reset or the destructor cannot close a number
  // the system may have handed out again. Holding nothing counts as success.
  int fd = fd_;
  fd_ = -1;
  return fd < 0 || ::close(fd) == 0;
}

std::string standardize(const std::string& path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      // A ".." already kept cannot be cancelled by the next one. "a/../../x" drops "a", keeps the
      // second ".." because nothing is left to remove, and ends as "../x".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
  return out.empty() ? "." : out;
}

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  // When both sides bring a slash one is dropped: "a/" and "/b" give "a/b".
  if (a.back() == '/') return b.front() == '/' ? a + b.substr(1) : a + b;
  return b.front() == '/' ? a + b : a + "/" + b;
}

bool renameFresh(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These two errors mean the flag or the call is not supported here; others, such as EEXIST, are
  // final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (exists(to)) {
    // Sets the same error renameat2 gives for an occupied name, so callers need not know which way
    // was taken.
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace fileio
}  // namespace qf
