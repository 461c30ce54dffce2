/*
 * Finds the user's home folder and builds paths on it. A non-empty HOME wins; otherwise the
 * password database answers, and "/" is the last resort. Expansion of "~" and the default archive
 * both start from that folder.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/core/config.h"
#include "engine/core/file_io.h"

namespace qf {
namespace {

// The size test keeps "/" whole, so the root folder never turns into an empty string.
std::string withoutTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The home folder of the password-database entry of the real user id.
const std::string& accountHome() {
  // Looked up once, on the first call; later calls return the same string.
  static const std::string home = [] {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    struct passwd pw;
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when there is no entry, leaving `found` null, so both are tested.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
      return withoutTrailingSlashes(found->pw_dir);
    }
    return std::string("/");
  }();
  return home;
}

}  // namespace

std::string Config::userHome() {
  const char* env = std::getenv("HOME");
  if (env && *env) return withoutTrailingSlashes(env);
  return accountHome();
}

std::string Config::expand(const std::string& path) {
  if (path == "~") return userHome();
  if (path.rfind("~/", 0) == 0) return withoutTrailingSlashes(fileio::join(userHome(), path.substr(2)));
  return path;
}

std::string Config::defaultArchive() {
  std::string pictures = fileio::join(userHome(), "Pictures");
  std::string legacy = fileio::join(pictures, "Shotferry");
  if (fileio::exists(legacy)) return legacy;
  return fileio::join(pictures, "Quietframe");
}

}  // namespace qf
