/*
 * Works on standardized text alone: under() joins first and lets isBelow() judge the result, so
 * ".." steps are resolved before the test.
 */
#include "engine/core/mirror_paths.h"

#include <vector>

#include "engine/core/file_io.h"

namespace qf::MirrorPaths {

bool isBelow(const std::string& path, const std::string& root) {
  const std::string p = fileio::standardize(path);
  const std::string r = fileio::standardize(root);
  // Standardized "a/b.jpg" does not start with "./", so the prefix test below cannot serve this
  // root.
  if (r == ".") {  // a relative root naming the working folder itself
    return p != "." && p[0] != '/' && p != ".." && p.compare(0, 3, "../") != 0;
  }
  // "/" already ends in a slash; a second would give "//", which "/anything" does not match.
  const std::string prefix = r == "/" ? r : r + "/";
  return p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::string> under(const std::string& root, const std::string& relPath) {
  if (root.empty() || relPath.empty()) return std::nullopt;
  const std::string joined = fileio::standardize(fileio::join(root, relPath));
  if (!isBelow(joined, root)) return std::nullopt;
  return joined;
}

}  // namespace qf::MirrorPaths
