/*
 * Turns mount table text into entries and answers which entry a path belongs to. Text is cut into
 * lines, each line into blank-separated fields, and only then are single fields unescaped, so an
 * escaped blank can't split a field. One parsed table of this process is kept behind a mutex and
 * handed out as shared read-only data; dropping it makes the next request read again. The lookup
 * works on whatever entries it is given and touches no shared state.
 */
#include "engine/platform/mount_table.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "engine/core/file_io.h"

namespace qf::platform {
namespace {

// The pieces are views into `line`, so they are valid only as long as its text. Runs of blanks
// give no empty pieces.
std::vector<std::string_view> splitBlanks(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool parseUnsigned(std::string_view text, unsigned& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Requiring the parse to stop at the end rejects trailing characters such as "8x"; empty text
  // fails too.
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<MountEntry> parseLine(std::string_view line) {
  auto fields = splitBlanks(line);
  // Six fixed fields, any number of optional ones, "-", then type and source.
  size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  // Passing this check means at least eight fields, which makes the fixed indexes below valid. In
  // the header's sample line "-" is field 7, so the type is field 8 and the source field 9.
  if (dash + 1 >= fields.size()) return std::nullopt;  // no "-", or no type after it

  MountEntry e;
  auto devno = fields[2];
  auto colon = devno.find(':');
  if (colon == std::string_view::npos || !parseUnsigned(devno.substr(0, colon), e.major) ||
      !parseUnsigned(devno.substr(colon + 1), e.minor)) {
    return std::nullopt;
  }
  e.root = unescapeMountField(fields[3]);
  e.mountPoint = unescapeMountField(fields[4]);
  e.fsType = unescapeMountField(fields[dash + 1]);
  // The source may be missing on some kernels' odd file systems.
  if (dash + 2 < fields.size()) e.source = unescapeMountField(fields[dash + 2]);
  if (e.mountPoint.empty() || e.mountPoint[0] != '/') return std::nullopt;
  return e;
}

}  // namespace

std::string unescapeMountField(std::string_view field) {
  auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
        isOctal(field[i + 2]) && isOctal(field[i + 3])) {
      int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // Three octal digits reach 511, but a byte ends at 255: "\040" gives 32, a blank, while
      // "\777" stays as written.
      if (value < 256) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<MountEntry> parseMountInfo(std::string_view text) {
  std::vector<MountEntry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (auto e = parseLine(text.substr(pos, end - pos))) out.push_back(std::move(*e));
    // For a last line without a newline this steps past the size, which ends the loop.
    pos = end + 1;
  }
  return out;
}

std::vector<MountEntry> readMountInfo(const std::string& path) {
  // proc files report size 0; readFile reads to end of file regardless.
  auto text = fileio::readFile(path);
  if (!text) return {};
  return parseMountInfo(*text);
}

namespace {

constexpr const char* ownTable = "/proc/self/mountinfo";

struct Picture {
  std::mutex mutex;
  std::shared_ptr<const std::vector<MountEntry>> table;  // null: not read yet
};

Picture& picture() {
  static Picture* instance = new Picture();  // lives for the process
  return *instance;
}

}  // namespace

std::shared_ptr<const std::vector<MountEntry>> mountTablePicture(const std::string& path) {
  if (path != ownTable) return std::make_shared<const std::vector<MountEntry>>(readMountInfo(path));
  Picture& p = picture();
  std::lock_guard<std::mutex> lock(p.mutex);
  // Reading under the lock lets simultaneous first callers share one read. A failed read is stored
  // as an empty table, which is not null, so it also stays until the reset.
  if (!p.table) p.table = std::make_shared<const std::vector<MountEntry>>(readMountInfo(path));
  return p.table;
}

void retakeMountTable() {
  Picture& p = picture();
  std::lock_guard<std::mutex> lock(p.mutex);
  // Callers still holding the old table keep it alive through their own pointer.
  p.table.reset();
}

bool mountPointHolds(std::string_view mountPoint, std::string_view path) {
  if (mountPoint == "/") return !path.empty() && path[0] == '/';
  if (path.size() < mountPoint.size() || path.substr(0, mountPoint.size()) != mountPoint) return false;
  // With "/media/CARD" (11 characters), "/media/CARD2" has '2' at index 11 and is refused.
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

std::optional<MountEntry> findMount(const std::vector<MountEntry>& entries, const std::string& path,
                                    unsigned major, unsigned minor) {
  const MountEntry* byDevice = nullptr;
  const MountEntry* byPrefix = nullptr;
  for (const auto& e : entries) {
    if (!mountPointHolds(e.mountPoint, path)) continue;
    // Using >= lets a later entry of equal length replace the earlier one.
    if (!byPrefix || e.mountPoint.size() >= byPrefix->mountPoint.size()) byPrefix = &e;
    if (e.major == major && e.minor == minor &&
        (!byDevice || e.mountPoint.size() >= byDevice->mountPoint.size())) {
      byDevice = &e;
    }
  }
  if (byDevice) return *byDevice;
  if (byPrefix) return *byPrefix;
  return std::nullopt;
}

}  // namespace qf::platform
