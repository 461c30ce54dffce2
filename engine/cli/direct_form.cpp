#include "engine/cli/direct_form.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>

#include "engine/cli/frame.h"
#include "engine/core/file_io.h"
#include "engine/core/mirror_paths.h"

namespace qf::cli {
namespace {

// `path` (absolute) with symbolic links resolved as far as it exists: the
// real path of its deepest existing folder joined with the rest.
std::string resolvedPath(const std::string& path) {
  std::string head = fileio::standardize(path);
  std::string rest;
  while (true) {
    char buf[PATH_MAX];
    if (::realpath(head.c_str(), buf)) return rest.empty() ? buf : fileio::join(buf, rest);
    if (head == "/" || head.empty()) return path;
    const std::string last = fileio::lastComponent(head);
    rest = rest.empty() ? last : fileio::join(last, rest);
    head = fileio::parentPath(head);
  }
}

bool overlaps(const std::string& a, const std::string& b) {
  return a == b || MirrorPaths::isBelow(a, b) || MirrorPaths::isBelow(b, a);
}

}  // namespace

std::string absolutePath(const std::string& arg) {
  if (!arg.empty() && arg[0] == '/') return fileio::standardize(arg);
  char buf[PATH_MAX];
  std::string cwd = ::getcwd(buf, sizeof buf) ? buf : ".";
  return fileio::standardize(fileio::join(cwd, arg));
}

DirectTarget directTarget(const Args& args) {
  auto archive = flagValue(args, "--archive");
  auto db = flagValue(args, "--db");
  if (!archive || !db) usage();
  DirectTarget target{absolutePath(*archive), absolutePath(*db), mirrorSpecs(args, "--mirror")};
  size_t named = 0;
  for (const auto& a : args) named += a == "--mirror";
  if (named != target.drives.size()) usage();

  const std::string archiveReal = resolvedPath(target.archive);
  for (auto& drive : target.drives) {
    drive.root = absolutePath(drive.root);
    if (overlaps(resolvedPath(drive.root), archiveReal)) {
      std::cout << std::flush;
      std::cerr << "refusing backup drive " << drive.id << ": its folder " << drive.root
                << " is the archive folder " << target.archive
                << ", lies inside it or contains it, so a copy there would not be a second copy\n"
                << std::flush;
      std::exit(2);
    }
  }
  return target;
}

}  // namespace qf::cli
