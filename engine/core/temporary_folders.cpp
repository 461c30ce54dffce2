#include "engine/core/temporary_folders.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "engine/core/file_io.h"

namespace qf::TemporaryFolders {
namespace {

std::mutex& lock() {
  static std::mutex m;
  return m;
}

std::set<std::string>& held() {
  static std::set<std::string> folders;
  return folders;
}

void unlinkFilesIn(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (struct dirent* ent = ::readdir(dir)) {
    const std::string name = ent->d_name;
    if (name != "." && name != "..") ::unlink(fileio::join(folder, name).c_str());
  }
  ::closedir(dir);
}

}  // namespace

void hold(const std::string& folder) {
  std::lock_guard guard(lock());
  held().insert(folder);
}

void release(const std::string& folder) {
  std::lock_guard guard(lock());
  held().erase(folder);
}

void removeAll() {
  std::lock_guard guard(lock());
  for (const std::string& folder : held()) {
    // Another thread may still create a file there (a journal, say) between
    // the listing and the removal of the folder: list again until the
    // folder goes, a few times at most.
    for (int attempt = 0; attempt < 20; ++attempt) {
      unlinkFilesIn(folder);
      if (::rmdir(folder.c_str()) == 0 || errno != ENOTEMPTY) break;
    }
  }
  held().clear();
}

}  // namespace qf::TemporaryFolders
