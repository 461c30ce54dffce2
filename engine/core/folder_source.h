// FolderSource: one watched folder as the settings describe it.
//
// A plain value, built by the settings loader from one entry of "folders".
// Safe to copy and to read from any thread.
#pragma once

#include <optional>
#include <string>

namespace qf {

struct FolderSource {
  std::string id;    // the entry's "id", else the folder's last path component
  std::string root;  // the folder, tilde-expanded
  // "capture" dates files by their capture day, "import" by the import day;
  // any other text is kept as written.
  std::string dateFrom = "capture";
  std::optional<std::string> album;  // Google Photos album for its imports
};

}  // namespace qf
