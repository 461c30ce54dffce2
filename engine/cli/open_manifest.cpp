#include "engine/cli/open_manifest.h"

#include <cstdlib>
#include <iostream>

#include "engine/core/file_io.h"

namespace qf::cli {

std::unique_ptr<Manifest> openManifestAt(const std::string& path) {
  auto m = Manifest::open(path);
  if (!m.ok()) {
    std::cout << std::flush;
    std::cerr << "cannot open manifest\n" << std::flush;
    std::exit(1);
  }
  return std::move(m).value();
}

std::unique_ptr<Manifest> openManifest(const std::string& stateDir) {
  return openManifestAt(fileio::join(stateDir, "manifest.db"));
}

}  // namespace qf::cli
