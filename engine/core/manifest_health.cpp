#include "engine/core/manifest_health.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/core/file_io.h"

namespace qf::ManifestHealth {
namespace {

// One line of the check's first complaint.
std::string oneLine(std::string text) {
  const std::string heading = "*** in database main ***";
  if (text.rfind(heading, 0) == 0) text.erase(0, heading.size());
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::string whyNotOpened(const std::string& path, const ManifestError& error) {
  if (error.kind == ManifestError::Kind::sql) return error.payload;
  const std::string folder = fileio::parentPath(path);
  if (!fileio::isDirectory(folder)) return std::strerror(fileio::exists(folder) ? ENOTDIR : ENOENT);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return "not a usable database";
  }
  return std::strerror(errno);
}

std::string cannotOpenLine(const std::string& path, const ManifestError& error) {
  return "cannot open manifest " + path + ": " + whyNotOpened(path, error);
}

std::optional<std::string> check(const Manifest& manifest) {
  const std::string judged = " \xE2\x80\x94 nothing was judged or deleted; ";
  auto checked = manifest.quickCheck(checkWait);
  if (!checked.ok()) {
    return "the manifest " + manifest.path() + " could not be checked (" + checked.error().payload +
           ")" + judged + "try again once no other import or sync is running";
  }
  if (checked.value().empty()) return std::nullopt;
  return "the manifest " + manifest.path() + " is damaged (" + oneLine(checked.value().front()) +
         ")" + judged + "restore the records from a backup (records restore --from DRIVE)";
}

}  // namespace qf::ManifestHealth
