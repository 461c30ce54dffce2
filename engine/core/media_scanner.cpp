#include "engine/core/media_scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/utf8.h>

#include "engine/core/file_io.h"

namespace qf::MediaScanner {
namespace {

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t length = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(p, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// The bytes a name sorts by: the UTF-8 of its NFC form (UTF-8 byte order is
// code point order), or the raw bytes when the name is not valid UTF-8.
std::string sortKey(std::string_view name) {
  if (isAscii(name)) return std::string(name);  // ASCII is already composed
  if (name.size() > static_cast<size_t>(INT32_MAX) || !isValidUtf8(name)) return std::string(name);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return std::string(name);
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  nfc->normalizeUTF8(0, icu::StringPiece(name.data(), static_cast<int32_t>(name.size())), sink,
                     nullptr, status);
  if (U_FAILURE(status)) return std::string(name);
  return out;
}

// A listed name with its sort key computed once.
struct Named {
  std::string name;
  std::string key;
};

bool namedLess(const Named& a, const Named& b) {
  if (a.key != b.key) return a.key < b.key;
  return a.name < b.name;
}

void sortByName(std::vector<Named>& names) { std::sort(names.begin(), names.end(), namedLess); }

// Opens a folder for listing. Below the walked root, a symbolic link is never
// followed (even one swapped in after the folder was listed).
DIR* openFolder(const std::string& path, bool followLink) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) ::close(fd);
  return d;
}

struct FileEntry {
  Named named;
  int64_t size;
  Date mtime;
};

// Whether the file `name` in the folder `dirFd` begins with the AppleDouble
// header's magic number (0x00051607, big-endian): the companion file another
// system writes beside a file ("._NAME") to keep what this file system
// cannot. A file that cannot be read is not known to be one.
bool appleDouble(int dirFd, const char* name) {
  const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  unsigned char head[4] = {};
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  return got == 4 && head[0] == 0x00 && head[1] == 0x05 && head[2] == 0x16 && head[3] == 0x07;
}

// The media files anywhere below `dir` (a folder the walk passes over).
int64_t mediaBelow(const std::string& dir, const MediaRules& rules) {
  DIR* d = openFolder(dir, false);
  if (d == nullptr) return 0;
  int64_t count = 0;
  std::vector<std::string> folders;
  while (const dirent* de = ::readdir(d)) {
    const std::string_view name(de->d_name);
    if (name.empty() || name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      folders.emplace_back(name);
    } else if (S_ISREG(st.st_mode) && st.st_size > 0 && rules.takesName(name) &&
               !(name.starts_with("._") && appleDouble(::dirfd(d), de->d_name))) {
      ++count;
    }
  }
  ::closedir(d);
  for (const auto& sub : folders) count += mediaBelow(fileio::join(dir, sub), rules);
  return count;
}

bool isTrash(std::string_view name) {
  return name == ".Trashes" || name == ".Trash" || name.starts_with(".Trash-");
}

// What the walk gathers besides the media files, each when asked for: what
// it could not read, the companion files it passed over, and the folders it
// passed over that hold media (named relative to `root`).
struct Extras {
  std::vector<Unreadable>* unreadable = nullptr;
  std::vector<std::string>* companions = nullptr;
  std::vector<PassedOver>* passedOver = nullptr;
  std::string root{};
};

void walkFolder(const std::string& dir, bool followLink, const MediaRules& rules,
                std::vector<Found>& into, const Extras& extras) {
  std::vector<Unreadable>* unreadable = extras.unreadable;
  std::vector<std::string>* companions = extras.companions;
  auto failed = [&](const std::string& path, bool folder = true) {
    if (unreadable) unreadable->push_back({path, IoError{errno, std::strerror(errno)}, folder});
  };
  DIR* d = openFolder(dir, followLink);
  if (d == nullptr) {
    failed(dir);
    return;
  }
  std::vector<FileEntry> files;
  std::vector<Named> folders;
  std::vector<Named> passed;  // folders passed over, when asked for
  bool listed = true;
  for (;;) {
    errno = 0;
    const dirent* de = ::readdir(d);
    if (de == nullptr) {
      listed = errno == 0;
      if (!listed) failed(dir);
      break;
    }
    std::string_view name(de->d_name);
    if (name.empty() || name == "." || name == "..") continue;
    // A hidden entry that cannot be a media file by its name is passed over
    // unexamined (".DS_Store"), but for a folder when passed-over folders
    // are asked for (".Trashes").
    const bool hidden = name.front() == '.';
    if (hidden && !rules.takesName(name)) {
      if (extras.passedOver && (de->d_type == DT_DIR || de->d_type == DT_UNKNOWN)) {
        struct stat st;
        if (::fstatat(::dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
          passed.push_back({std::string(name), sortKey(name)});
      }
      continue;
    }
    struct stat st;
    // An entry whose attributes cannot be read is never taken.
    if (::fstatat(::dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      failed(fileio::join(dir, std::string(name)), false);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!hidden && !rules.skipsFolder(name)) {
        folders.push_back({std::string(name), sortKey(name)});
      } else if (extras.passedOver) {
        passed.push_back({std::string(name), sortKey(name)});
      }
      continue;
    }
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) continue;
    if (!rules.takesName(name)) continue;
    if (name.starts_with("._") && appleDouble(::dirfd(d), de->d_name)) {
      if (companions) companions->push_back(fileio::join(dir, std::string(name)));
      continue;
    }
    files.push_back({{std::string(name), sortKey(name)}, static_cast<int64_t>(st.st_size), mtimeOf(st)});
  }
  ::closedir(d);
  // A folder whose listing broke off contributes nothing, like one that
  // could not be listed at all.
  if (!listed) return;

  std::sort(files.begin(), files.end(),
            [](const FileEntry& a, const FileEntry& b) { return namedLess(a.named, b.named); });
  for (auto& f : files) into.push_back({fileio::join(dir, f.named.name), f.size, f.mtime});
  sortByName(passed);
  for (const auto& sub : passed) {
    const std::string path = fileio::join(dir, sub.name);
    if (const int64_t n = mediaBelow(path, rules); n >= 1)
      extras.passedOver->push_back(
          {path.substr(extras.root.size() + (extras.root.ends_with('/') ? 0 : 1)), n, isTrash(sub.name)});
  }
  sortByName(folders);
  for (const auto& sub : folders) walkFolder(fileio::join(dir, sub.name), false, rules, into, extras);
}

int64_t countFolder(const std::string& dir, bool followLink, const MediaRules& rules) {
  DIR* d = openFolder(dir, followLink);
  if (d == nullptr) return 0;
  int64_t count = 0;
  std::vector<std::string> folders;
  bool listed = true;
  for (;;) {
    errno = 0;
    const dirent* de = ::readdir(d);
    if (de == nullptr) {
      listed = errno == 0;
      break;
    }
    std::string_view name(de->d_name);
    if (name.empty() || name.front() == '.') continue;
    bool isDir = de->d_type == DT_DIR;
    if (de->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = ::fstatat(::dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) {
      if (!rules.skipsFolder(name)) folders.emplace_back(name);
      continue;
    }
    if (!rules.takesName(name)) ++count;
  }
  ::closedir(d);
  if (!listed) return 0;
  for (const auto& sub : folders) count += countFolder(fileio::join(dir, sub), false, rules);
  return count;
}

}  // namespace

std::vector<PassedOver> passedOver(const std::string& root, const MediaRules& rules) {
  std::vector<Found> found;
  std::vector<PassedOver> out;
  walkFolder(root, true, rules, found, {nullptr, nullptr, &out, root});
  return out;
}

std::vector<Found> scan(const std::string& root, const MediaRules& rules) {
  std::vector<Found> out;
  walk(root, rules, out);
  return out;
}

void walk(const std::string& dir, const MediaRules& rules, std::vector<Found>& into) {
  walkFolder(dir, true, rules, into, {});
}

void walk(const std::string& dir, const MediaRules& rules, std::vector<Found>& into,
          std::vector<Unreadable>& unreadable, std::vector<std::string>* companions,
          std::vector<PassedOver>* passedOver) {
  walkFolder(dir, true, rules, into, {&unreadable, companions, passedOver, dir});
}

int64_t countUnsupported(const std::string& root, const MediaRules& rules) {
  return countFolder(root, true, rules);
}

bool nameLess(std::string_view a, std::string_view b) {
  return namedLess({std::string(a), sortKey(a)}, {std::string(b), sortKey(b)});
}

Date mtimeOf(const struct stat& st) {
  int64_t micros = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
  return Date(std::chrono::microseconds(micros));
}

}  // namespace qf::MediaScanner
