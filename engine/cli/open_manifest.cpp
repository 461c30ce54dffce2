/*
 * Opens the manifest for commands, or ends the process with a sentence on standard error, so
 * callers never handle a failed open. The openers all end in openOrExit and differ in the options
 * they pass and in what they do before or after it.
 */
#include "engine/cli/open_manifest.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "engine/core/file_io.h"
#include "engine/core/file_lock.h"
#include "engine/core/manifest_health.h"

namespace qf::cli {

namespace {

[[noreturn]] void fail(const std::string& line) {
  // Standard output goes first, so that lines already printed come before the error when both
  // streams share a terminal.
  std::cout << std::flush;
  std::cerr << line << '\n' << std::flush;
  std::exit(1);
}

std::unique_ptr<Manifest> openOrExit(const std::string& path, const Manifest::OpenOptions& options) {
  auto m = Manifest::open(path, options);
  if (!m.ok()) fail(ManifestHealth::cannotOpenLine(path, m.error()));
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

std::unique_ptr<Manifest> openCheckedManifest(const std::string& stateDir) {
  auto manifest = openManifest(stateDir);
  // The check needs an open manifest, so a file that cannot be opened is reported by openManifest
  // and never gets here.
  if (auto problem = ManifestHealth::check(*manifest)) fail(*problem);
  return manifest;
}

std::unique_ptr<Manifest> lockAndOpenManifestAt(const std::string& path) {
  auto lock = FileLock::take(path);
  if (!lock) {
    // A lock held by another process is told apart from a system error, whose code strerror turns
    // into the reason.
    if (lock.error().heldElsewhere)
      fail("another import or sync is using the manifest " + path + "; try again when it has finished");
    fail("cannot open manifest " + path + ": " + std::strerror(lock.error().error.code));
  }
  return openManifestAt(path);
}

}  // namespace qf::cli
