/*
 * Turns a path into a JSON document step by step: a stat settles whether anything is there, a loop
 * gathers the bytes to the end, and only the complete text is tested for blanks and parsed.
 */
#include "engine/core/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/core/file_io.h"

namespace qf::JsonFile {
namespace {

Damage unreadable(int error) { return {std::string("cannot be read: ") + std::strerror(error)}; }

}  // namespace

Result<std::optional<json::Value>, Damage> read(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only ENOENT counts as absent; ENOTDIR, for a path below a plain file, is damage.
    if (errno == ENOENT) return std::optional<json::Value>();
    return unreadable(errno);
  }
  fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return unreadable(errno);
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = fileio::readUpTo(fd.get(), buf, sizeof buf);
    // A folder opens read-only without complaint and is caught here.
    if (n < 0) return unreadable(errno);
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  // Tested before parsing, since the parser discards blank text too and the reason would become
  // "not valid JSON".
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return Damage{"empty"};
  json::Value value = json::parse(text);
  if (value.is_discarded()) return Damage{"not valid JSON"};
  return std::optional<json::Value>(std::move(value));
}

std::string damagedLine(const std::string& path, const Damage& damage) {
  return path + " is damaged (" + damage.reason + ")";
}

}  // namespace qf::JsonFile
