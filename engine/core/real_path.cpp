#include "engine/core/real_path.h"

#include <climits>
#include <cstdlib>

#include "engine/core/file_io.h"

namespace qf::RealPath {

Result<std::string> of(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return lastIoError("resolve " + path);
  return std::string(buf);
}

std::string orAsGiven(const std::string& path) {
  auto real = of(path);
  return real ? real.value() : path;
}

std::string orStandardized(const std::string& path) {
  auto real = of(path);
  return real ? real.value() : fileio::standardize(path);
}

std::string asFarAsItExists(const std::string& path) {
  std::string head = fileio::standardize(path);
  std::string rest;
  while (true) {
    if (auto real = of(head)) return rest.empty() ? real.value() : fileio::join(real.value(), rest);
    if (head == "/" || head == "." || head.empty()) return path;
    const std::string last = fileio::lastComponent(head);
    rest = rest.empty() ? last : fileio::join(last, rest);
    head = fileio::parentPath(head);
  }
}

bool within(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (root == "/") return !path.empty() && path.front() == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

bool overlap(const std::string& a, const std::string& b) {
  const std::string realA = asFarAsItExists(a), realB = asFarAsItExists(b);
  return within(realA, realB) || within(realB, realA);
}

}  // namespace qf::RealPath
