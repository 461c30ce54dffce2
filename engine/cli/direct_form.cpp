/*
 * Turns the command line of the direct forms into a DirectTarget of absolute paths, ending the
 * process when an argument is missing or a drive overlaps the archive. Roots are made absolute
 * before the overlap test, so both sides compare alike.
 */
#include "engine/cli/direct_form.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>

#include "engine/cli/frame.h"
#include "engine/core/file_io.h"
#include "engine/core/real_path.h"

namespace qf::cli {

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
  // Counts the flags as typed, because a value that cannot be read yields no drive. With "--mirror
  // b:/m --mirror bad" two are named but one is parsed, so the run stops.
  size_t named = 0;
  for (const auto& a : args) named += a == "--mirror";
  if (named != target.drives.size()) usage();

  for (auto& drive : target.drives) {
    drive.root = absolutePath(drive.root);
    if (RealPath::overlap(drive.root, target.archive)) {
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
