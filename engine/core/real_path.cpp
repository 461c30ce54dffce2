/*
 * Resolves paths through realpath(3) and compares the results as text or by inode. of() is the
 * base: orAsGiven, orStandardized and asFarAsItExists call it and differ in what they return when
 * it fails, and overlap gives two results of asFarAsItExists to within, in both directions.
 * Nothing is kept between calls.
 */
#include "engine/core/real_path.h"

#include <sys/stat.h>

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

namespace {

// A relative path's deepest part with a real form, joined with the rest;
// `path` unchanged when not even its first part resolves.
std::string relativeAsFarAsItExists(const std::string& path) {
  std::string head = fileio::standardize(path);
  std::string rest;
  while (true) {
    if (auto real = of(head)) return rest.empty() ? real.value() : fileio::join(real.value(), rest);
    // parentPath can climb no further from these, so the loop must end here.
    if (head == "/" || head == "." || head.empty()) return path;
    const std::string last = fileio::lastComponent(head);
    // The walk runs from the end to the front, so each part goes before the rest: for "a/b/c" with
    // only "a" there, rest is "c", then "b/c".
    rest = rest.empty() ? last : fileio::join(last, rest);
    head = fileio::parentPath(head);
  }
}

}  // namespace

std::string asFarAsItExists(const std::string& path) {
  if (auto real = of(path)) return real.value();
  if (path.empty() || path.front() != '/') return relativeAsFarAsItExists(path);
  // Component by component, as the kernel reads it: a ".." after a link
  // leaves the link's target, not the folder that holds the link.
  std::string at = "/";
  size_t from = 0;
  while (from < path.size()) {
    size_t end = path.find('/', from);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(from, end - from);
    if (part == "..") {
      at = fileio::parentPath(at);
    } else if (!part.empty() && part != ".") {
      auto real = of(fileio::join(at, part));
      // The text is taken from `from`, not `end`, so the missing part itself is kept: "/d/new/x"
      // with only "/d" there gives at "/d" and "new/x".
      if (!real) return fileio::standardize(fileio::join(at, path.substr(from)));
      at = real.value();
    }
    from = end + 1;
  }
  return at;
}

bool within(const std::string& path, const std::string& root) {
  if (path == root) return true;
  // The test below would want a second "/" at index 1, which "/x" lacks.
  if (root == "/") return !path.empty() && path.front() == '/';
  // The size test comes first and keeps path[root.size()] in range. For "/ab" and "/a" that
  // character is 'b', so the match is refused.
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

bool sameNode(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // stat follows links, so a link and its target count as one node. Inode numbers are unique only
  // within a device, hence both are compared.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool overlap(const std::string& a, const std::string& b) {
  const std::string realA = asFarAsItExists(a), realB = asFarAsItExists(b);
  return within(realA, realB) || within(realB, realA);
}

}  // namespace qf::RealPath
