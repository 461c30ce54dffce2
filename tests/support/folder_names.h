// The names in a folder ("." and ".." left out), for tests that check what a
// folder holds. Nothing for a folder that cannot be listed.
#pragma once

#include <dirent.h>

#include <set>
#include <string>
#include <vector>

namespace qf::testing {

inline std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.insert(n);
    }
    ::closedir(d);
  }
  return out;
}

// The same names as a sorted list.
inline std::vector<std::string> sortedNamesIn(const std::string& dir) {
  const auto names = namesIn(dir);
  return {names.begin(), names.end()};
}

}  // namespace qf::testing
