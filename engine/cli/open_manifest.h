// Opening the manifest from the command line.
#pragma once

#include <memory>
#include <string>

#include "engine/core/manifest.h"

namespace qf::cli {

// Opens "manifest.db" in the state directory. When that fails, writes
// "cannot open manifest" to standard error and ends the process with 1.
std::unique_ptr<Manifest> openManifest(const std::string& stateDir);

// Opens the database at `path` (a "--db" value) with the same answer to a
// failure.
std::unique_ptr<Manifest> openManifestAt(const std::string& path);

}  // namespace qf::cli
