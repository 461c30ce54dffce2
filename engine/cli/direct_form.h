// What the direct "run" and "sync" forms share: the archive folder, the
// database and the backup drives named on the command line, checked and made
// absolute before anything uses or stores them.
#pragma once

#include <string>
#include <vector>

#include "engine/cli/args.h"
#include "engine/core/mirror_spec.h"

namespace qf::cli {

// A path as given on the command line, made absolute against the working
// folder, with "." and ".." resolved as text.
std::string absolutePath(const std::string& arg);

struct DirectTarget {
  std::string archive;               // "--archive", absolute
  std::string db;                    // "--db", absolute
  std::vector<MirrorSpec> drives;    // every "--mirror id:path", roots absolute
};

// Reads "--archive", "--db" and every "--mirror". usage() when "--archive" or
// "--db" has no value, or when any "--mirror" has no value or one that
// mirrorSpecs cannot read (no colon, an empty id or path): a drive named on
// the command line is never dropped. A drive whose folder is the archive
// folder, lies inside it or contains it (after resolving links) is refused
// with one sentence on standard error and status 2: a copy there is not a
// second copy.
DirectTarget directTarget(const Args& args);

}  // namespace qf::cli
