#include "engine/cli/open_manifest.h"

#include <cstdlib>
#include <iostream>

#include "engine/core/file_io.h"

namespace qf::cli {

namespace {

std::unique_ptr<Manifest> openOrExit(const std::string& path, const Manifest::OpenOptions& options) {
  auto m = Manifest::open(path, options);
  if (!m.ok()) {
    std::cout << std::flush;
    std::cerr << "cannot open manifest\n" << std::flush;
    std::exit(1);
  }
  return std::move(m).value();
}

}  // namespace

std::unique_ptr<Manifest> openManifestAt(const std::string& path) {
  return openOrExit(path, {lockWait, true});
}

std::unique_ptr<Manifest> openManifestToRead(const std::string& path) {
  return openOrExit(path, {lockWait, false});
}

std::unique_ptr<Manifest> openManifest(const std::string& stateDir) {
  return openManifestAt(fileio::join(stateDir, "manifest.db"));
}

}  // namespace qf::cli
