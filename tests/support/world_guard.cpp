// The test world's guard, preloaded (LD_PRELOAD) into every test process and
// every program a test starts (tests/support/test_world.cpp puts it there).
// It stands between them and this computer's volumes:
//
//  - A path in /media or /run/media (the folders where desktops mount cards
//    and drives) is refused with EACCES, whoever asks: open, stat, list,
//    create, remove or rename. A test never sees, and never touches, a card
//    that someone has plugged into the machine running the suite.
//  - The kernel's mount table (/proc/*/mountinfo, /proc/*/mounts, /etc/mtab)
//    is refused to an application test process (its pid is
//    QF_TEST_WORLD_NO_TABLE): the application reads the table a test gives
//    it (QUIETFRAME_TEST_MOUNTS). Every other process (the engine and its
//    tests describing a test's own folders and loop devices, the mount tools)
//    gets the kernel's table without its entries in /media and /run/media,
//    and /etc/fstab read through setmntent() likewise.
//
// Each refusal is written on standard error, starting "test world:", and
// appended to the file QF_TEST_WORLD_TRIPS, where the test process's listener
// finds it and fails the test that was running.
//
// The wrappers call the C library's own functions (dlsym RTLD_NEXT) and are
// thread-safe; they keep no state besides those function pointers.
#undef _FORTIFY_SOURCE  // open() must stay a function to be replaced
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <mntent.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using ReadlinkFn = ssize_t (*)(const char*, char*, size_t);

OpenFn realOpen() {
  static const OpenFn fn = real<OpenFn>("open");
  return fn;
}

// `path` with "." and ".." and repeated slashes taken out, as text.
std::string lexicallyClean(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (auto part : parts) (out += '/') += part;
  return out.empty() ? "/" : out;
}

// The folder a descriptor stands for ("" when unknown).
std::string folderOf(int dirfd) {
  char buffer[4096];
  if (dirfd == AT_FDCWD) return ::getcwd(buffer, sizeof buffer) ? buffer : "";
  static const ReadlinkFn readlinkFn = real<ReadlinkFn>("readlink");
  const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
  const ssize_t n = readlinkFn(link.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, size_t(n)) : "";
}

std::string absolute(int dirfd, const char* path) {
  if (!path || !*path) return "";
  if (path[0] == '/') return lexicallyClean(path);
  const std::string base = folderOf(dirfd);
  return base.empty() ? "" : lexicallyClean(base + "/" + path);
}

bool within(const std::string& path, std::string_view folder) {
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool isVolumePlace(const std::string& path) { return within(path, "/media") || within(path, "/run/media"); }

// /proc/<pid|self|thread-self>/{mountinfo,mounts,mountstats}, /proc/mounts, /etc/mtab.
enum class Table { none, mountinfo, mounts };
Table kernelTable(const std::string& path) {
  if (path == "/proc/mounts" || path == "/etc/mtab") return Table::mounts;
  if (!within(path, "/proc")) return Table::none;
  const size_t slash = path.find('/', 6);
  if (slash == std::string::npos) return Table::none;
  const std::string_view name = std::string_view(path).substr(slash + 1);
  if (name == "mountinfo") return Table::mountinfo;
  if (name == "mounts" || name == "mountstats") return Table::mounts;
  return Table::none;
}

bool tableRefused() {
  const char* pid = ::getenv("QF_TEST_WORLD_NO_TABLE");
  return pid && std::to_string(::getpid()) == pid;
}

void report(const std::string& path, const char* what) {
  char exe[4096];
  const ssize_t n = real<ReadlinkFn>("readlink")("/proc/self/exe", exe, sizeof exe - 1);
  const std::string line = std::string("test world: ") + (n > 0 ? std::string(exe, size_t(n)) : "?") + " (pid " +
                           std::to_string(::getpid()) + ") reached " + path + ", " + what + "\n";
  (void)!::write(2, line.data(), line.size());
  if (const char* trips = ::getenv("QF_TEST_WORLD_TRIPS")) {
    const int fd = realOpen()(trips, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!::write(fd, line.data(), line.size());
      ::close(fd);
    }
  }
}

// The kernel's table at `path` without the lines of mount points in /media
// and /run/media, in a memory file open for reading; -1 when unreadable.
int filteredTable(const std::string& path, Table kind, int flags) {
  const int in = realOpen()(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  std::string text;
  char buffer[16384];
  for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  ::close(in);
  std::string kept;
  const size_t field = kind == Table::mountinfo ? 4 : 1;  // the mount point
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    const std::string_view line = std::string_view(text).substr(start, end - start + 1);
    size_t at = 0;
    for (size_t i = 0; i < field && at != std::string_view::npos; ++i) {
      at = line.find(' ', at);
      if (at != std::string_view::npos) ++at;
    }
    bool drop = false;
    if (at != std::string_view::npos) {
      const size_t stop = line.find_first_of(" \n", at);
      drop = isVolumePlace(std::string(line.substr(at, stop - at)));
    }
    if (!drop) kept += line;
    start = end + 1;
  }
  const int fd = ::memfd_create("mount-table", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
  if (fd < 0) return -1;
  if (::write(fd, kept.data(), kept.size()) != ssize_t(kept.size()) || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What to do with a path: go ahead, refuse it, or hand out the filtered
// table (its descriptor, or -1 with errno set).
enum class Verdict { pass, refuse, table };

Verdict judge(int dirfd, const char* path, Table* kind) {
  const std::string full = absolute(dirfd, path);
  if (full.empty()) return Verdict::pass;
  if (isVolumePlace(full)) {
    report(full, "a folder of this computer's volumes; a test gives the engine its own (QUIETFRAME_TEST_VOLUMES)");
    return Verdict::refuse;
  }
  const Table table = kernelTable(full);
  if (table == Table::none) return Verdict::pass;
  if (tableRefused()) {
    report(full, "this computer's mount table; a test gives its own (QUIETFRAME_TEST_MOUNTS)");
    return Verdict::refuse;
  }
  if (kind) *kind = table;
  return kind ? Verdict::table : Verdict::pass;
}

// The open-like calls: refused, the filtered table, or the real call.
template <typename Call>
int guardedOpen(int dirfd, const char* path, int flags, Call call) {
  Table kind = Table::none;
  switch (judge(dirfd, path, &kind)) {
    case Verdict::refuse:
      errno = EACCES;
      return -1;
    case Verdict::table:
      if ((flags & O_ACCMODE) == O_RDONLY) return filteredTable(absolute(dirfd, path), kind, flags);
      break;
    case Verdict::pass:
      break;
  }
  return call();
}

// A stream reading the descriptor `fd`, or null with `fd` closed.
FILE* readingStream(int fd) {
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "r");
  if (!file) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

bool refused(int dirfd, const char* path) {
  if (judge(dirfd, path, nullptr) != Verdict::refuse) return false;
  errno = EACCES;
  return true;
}

mode_t modeArg(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

#define QF_OPEN(name)                                                                       \
  int name(const char* path, int flags, ...) {                                              \
    va_list args;                                                                           \
    va_start(args, flags);                                                                  \
    const mode_t mode = modeArg(flags, args);                                               \
    va_end(args);                                                                           \
    static const OpenFn fn = real<OpenFn>(#name);                                           \
    return guardedOpen(AT_FDCWD, path, flags, [&] { return fn(path, flags, mode); });       \
  }
#define QF_OPENAT(name)                                                                     \
  int name(int dirfd, const char* path, int flags, ...) {                                   \
    va_list args;                                                                           \
    va_start(args, flags);                                                                  \
    const mode_t mode = modeArg(flags, args);                                               \
    va_end(args);                                                                           \
    static const OpenAtFn fn = real<OpenAtFn>(#name);                                       \
    return guardedOpen(dirfd, path, flags, [&] { return fn(dirfd, path, flags, mode); });   \
  }
QF_OPEN(open)
QF_OPEN(open64)
QF_OPENAT(openat)
QF_OPENAT(openat64)

// The checked forms that _FORTIFY_SOURCE compiles open() into.
#define QF_OPEN_2(name)                                                                     \
  int name(const char* path, int flags) {                                                   \
    using Fn = int (*)(const char*, int);                                                   \
    static const Fn fn = real<Fn>(#name);                                                   \
    return guardedOpen(AT_FDCWD, path, flags, [&] { return fn(path, flags); });             \
  }
#define QF_OPENAT_2(name)                                                                   \
  int name(int dirfd, const char* path, int flags) {                                        \
    using Fn = int (*)(int, const char*, int);                                              \
    static const Fn fn = real<Fn>(#name);                                                   \
    return guardedOpen(dirfd, path, flags, [&] { return fn(dirfd, path, flags); });         \
  }
QF_OPEN_2(__open_2)
QF_OPEN_2(__open64_2)
QF_OPENAT_2(__openat_2)
QF_OPENAT_2(__openat64_2)

#define QF_FOPEN(name)                                                                      \
  FILE* name(const char* path, const char* mode) {                                          \
    using Fn = FILE* (*)(const char*, const char*);                                         \
    static const Fn fn = real<Fn>(#name);                                                   \
    Table kind = Table::none;                                                               \
    switch (judge(AT_FDCWD, path, &kind)) {                                                 \
      case Verdict::refuse:                                                                 \
        errno = EACCES;                                                                     \
        return nullptr;                                                                     \
      case Verdict::table:                                                                  \
        if (mode && mode[0] == 'r' && !strchr(mode, '+')) {                                 \
          return readingStream(filteredTable(absolute(AT_FDCWD, path), kind, O_CLOEXEC));   \
        }                                                                                   \
        break;                                                                              \
      case Verdict::pass:                                                                   \
        break;                                                                              \
    }                                                                                       \
    return fn(path, mode);                                                                  \
  }
QF_FOPEN(fopen)
QF_FOPEN(fopen64)

// setmntent() opens its file inside the C library, where the fopen() above
// never sees it: a mount table read through it is filtered (or refused) here.
// So is the system's list of file systems, /etc/fstab, whose lines can name
// mount points in /media (Debian's CD drive, say) that a library reading it
// would go and look into (libgphoto2 looks for a DCIM folder in each).
FILE* setmntent(const char* path, const char* mode) {
  using Fn = FILE* (*)(const char*, const char*);
  static const Fn fn = real<Fn>("setmntent");
  Table kind = Table::none;
  const Verdict verdict = judge(AT_FDCWD, path, &kind);
  if (verdict == Verdict::refuse) {
    errno = EACCES;
    return nullptr;
  }
  const std::string full = absolute(AT_FDCWD, path);
  const bool reading = mode && mode[0] == 'r' && !strchr(mode, '+');
  if (reading && (verdict == Verdict::table || full == "/etc/fstab")) {
    return readingStream(filteredTable(full, verdict == Verdict::table ? kind : Table::mounts, O_CLOEXEC));
  }
  return fn(path, mode);
}

DIR* opendir(const char* path) {
  using Fn = DIR* (*)(const char*);
  static const Fn fn = real<Fn>("opendir");
  if (refused(AT_FDCWD, path)) return nullptr;
  return fn(path);
}

// Calls on a path that are refused in the volume folders and otherwise passed
// on unchanged: the stat family, access checks, and what changes a folder.
#define QF_PATH_CALL(ret, name, params, dirfd, path, args)                                  \
  ret name params {                                                                         \
    using Fn = ret(*) params;                                                               \
    static const Fn fn = real<Fn>(#name);                                                   \
    if (refused(dirfd, path)) return -1;                                                    \
    return fn args;                                                                         \
  }
QF_PATH_CALL(int, stat, (const char* p, struct stat* s), AT_FDCWD, p, (p, s))
QF_PATH_CALL(int, lstat, (const char* p, struct stat* s), AT_FDCWD, p, (p, s))
QF_PATH_CALL(int, stat64, (const char* p, struct stat64* s), AT_FDCWD, p, (p, s))
QF_PATH_CALL(int, lstat64, (const char* p, struct stat64* s), AT_FDCWD, p, (p, s))
QF_PATH_CALL(int, fstatat, (int d, const char* p, struct stat* s, int f), d, p, (d, p, s, f))
QF_PATH_CALL(int, fstatat64, (int d, const char* p, struct stat64* s, int f), d, p, (d, p, s, f))
QF_PATH_CALL(int, statx, (int d, const char* p, int f, unsigned m, struct statx* s), d, p, (d, p, f, m, s))
QF_PATH_CALL(int, access, (const char* p, int m), AT_FDCWD, p, (p, m))
QF_PATH_CALL(int, faccessat, (int d, const char* p, int m, int f), d, p, (d, p, m, f))
QF_PATH_CALL(int, mkdir, (const char* p, mode_t m), AT_FDCWD, p, (p, m))
QF_PATH_CALL(int, mkdirat, (int d, const char* p, mode_t m), d, p, (d, p, m))
QF_PATH_CALL(int, rmdir, (const char* p), AT_FDCWD, p, (p))
QF_PATH_CALL(int, unlink, (const char* p), AT_FDCWD, p, (p))
QF_PATH_CALL(int, unlinkat, (int d, const char* p, int f), d, p, (d, p, f))
QF_PATH_CALL(int, chdir, (const char* p), AT_FDCWD, p, (p))

int rename(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  static const Fn fn = real<Fn>("rename");
  if (refused(AT_FDCWD, from) || refused(AT_FDCWD, to)) return -1;
  return fn(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  using Fn = int (*)(int, const char*, int, const char*);
  static const Fn fn = real<Fn>("renameat");
  if (refused(fromDir, from) || refused(toDir, to)) return -1;
  return fn(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  using Fn = int (*)(int, const char*, int, const char*, unsigned);
  static const Fn fn = real<Fn>("renameat2");
  if (refused(fromDir, from) || refused(toDir, to)) return -1;
  return fn(fromDir, from, toDir, to, flags);
}

}  // extern "C"
