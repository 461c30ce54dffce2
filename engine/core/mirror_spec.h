// MirrorSpec: one backup drive as the settings describe it.
//
// A plain value, built by the settings loader from one entry of "mirrors".
// Safe to copy and to read from any thread.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace qf {

struct MirrorSpec {
  std::string id;    // the drive's destination id in the manifest's "copies"
  std::string root;  // the drive's folder, tilde-expanded
  // Lower-case extensions without a dot that the drive takes. Absent: every
  // file; an empty set: no file.
  std::optional<std::set<std::string>> extensions;
  bool required = true;  // copies there count toward "safe to format"
};

}  // namespace qf
