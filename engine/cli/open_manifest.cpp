#include "engine/cli/open_manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "engine/core/file_io.h"
#include "engine/core/file_lock.h"

namespace qf::cli {

namespace {

// The system's reason a database file could not be opened: SQLite's message
// for a statement that failed, else what opening the file itself says.
std::string whyNot(const std::string& path, const ManifestError& error) {
  if (error.kind == ManifestError::Kind::sql) return error.payload;
  const std::string folder = fileio::parentPath(path);
  if (!fileio::isDirectory(folder)) return std::strerror(fileio::exists(folder) ? ENOTDIR : ENOENT);
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return "not a usable database";
  }
  return std::strerror(errno);
}

[[noreturn]] void fail(const std::string& line) {
  std::cout << std::flush;
  std::cerr << line << '\n' << std::flush;
  std::exit(1);
}

std::unique_ptr<Manifest> openOrExit(const std::string& path, const Manifest::OpenOptions& options) {
  auto m = Manifest::open(path, options);
  if (!m.ok()) fail("cannot open manifest " + path + ": " + whyNot(path, m.error()));
  return std::move(m).value();
}

}  // namespace

std::unique_ptr<Manifest> openManifestAt(const std::string& path) {
  return openOrExit(path, {lockWait, true});
}

std::unique_ptr<Manifest> openManifestToRead(const std::string& path) {
  return openOrExit(path, {lockWait, false});
}

std::unique_ptr<Manifest> openManifest(const std::string& stateDir) {
  return openManifestAt(fileio::join(stateDir, "manifest.db"));
}

std::unique_ptr<Manifest> lockAndOpenManifestAt(const std::string& path) {
  auto lock = FileLock::take(path);
  if (!lock) {
    if (lock.error().heldElsewhere)
      fail("another import or sync is using the manifest " + path + "; try again when it has finished");
    fail("cannot open manifest " + path + ": " + std::strerror(lock.error().error.code));
  }
  return openManifestAt(path);
}

}  // namespace qf::cli
