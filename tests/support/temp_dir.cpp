#include "tests/support/temp_dir.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace qf::testing {

namespace {

// The system's temporary folder, or /var/tmp when that one lies on a file
// system kept in memory (a tmpfs /tmp): tests put backup drives below it,
// and the engine takes no drive there.
std::string temporaryBase() {
  const char* given = std::getenv("TMPDIR");
  const std::string base = given && *given ? given : "/tmp";
  struct statfs fs;
  if (::statfs(base.c_str(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC)) return "/var/tmp";
  return base;
}

}  // namespace

TempDir::TempDir() {
  std::string tmpl = temporaryBase() + "/qf-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Moved aside first: a detached child of the engine (a notifier) that
  // writes after the test has ended then finds no folder, instead of putting
  // a file back into the one being removed.
  std::string doomed = path_ + ".removing";
  std::filesystem::rename(path_, doomed, ec);
  if (ec) doomed = path_;
  // Tests may leave read-only folders behind; give write access back first.
  for (auto it = std::filesystem::recursive_directory_iterator(doomed, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(doomed, ec);
}

std::string TempDir::write(const std::string& rel, const std::string& bytes) const {
  std::filesystem::path p = std::filesystem::path(path_) / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p.string();
}

}  // namespace qf::testing
