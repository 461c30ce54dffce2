/*
 * Sets file times and clears folders by path, giving the caller no word of the outcome.
 */
#include "engine/importing/download_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

namespace qf::DownloadFolder {

void setModificationTime(const std::string& path, Date d) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = toTimespec(d);
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void emptyFolder(const std::string& folder) {
  std::error_code ec;
  // Listed in full before removing, since changing a folder during iteration leaves it unspecified
  // which entries are still seen.
  std::vector<std::string> items;
  for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
    items.push_back(item.path().string());
  }
  for (const auto& item : items) removeAll(item);
}

}  // namespace qf::DownloadFolder
