#include "engine/platform/preview_maker.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/real_path.h"
#include "engine/platform/preview_module.h"

namespace qf {
namespace {

// The extension of the file's last component, lower-cased (ASCII); "" when
// it has none.
std::string lowerExtension(const std::string& path) {
  const std::string name = fileio::lastComponent(path);
  return name.rfind('.') == 0 ? "" : fileio::lowerExtension(name);
}

// Where the previews module may lie: beside the running program (the build
// folder), in the module folder of the installation the program lies in
// (whatever prefix it was installed under), then in the module folder of
// the prefix the build was configured for.
std::vector<std::string> modulePlaces() {
  std::vector<std::string> places;
  if (auto exe = RealPath::of("/proc/self/exe")) {
    const std::string programDir = fileio::parentPath(exe.value());
    places.push_back(fileio::join(programDir, preview::previewModuleName));
    places.push_back(fileio::join(fileio::join(programDir, QF_PREVIEW_MODULE_FROM_PROGRAM),
                                  preview::previewModuleName));
  }
  places.push_back(fileio::join(QF_PREVIEW_MODULE_DIR, preview::previewModuleName));
  return places;
}

// The module's entry point, loaded once per process; null when no module
// could be loaded, which is said once on standard error.
preview::PreviewEntry previewEntry() {
  static const preview::PreviewEntry entry = []() -> preview::PreviewEntry {
    std::string why;
    for (const std::string& place : modulePlaces()) {
      void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) {
        if (why.empty()) why = ::dlerror();
        continue;
      }
      if (void* found = ::dlsym(module, preview::previewEntryName)) {
        return reinterpret_cast<preview::PreviewEntry>(found);
      }
      why = place + ": no " + preview::previewEntryName;
      ::dlclose(module);
    }
    std::cerr << "WARNING: no previews can be made: " << why << "\n";
    return nullptr;
  }();
  return entry;
}

}  // namespace

MediaPreviewMaker::MediaPreviewMaker(int maxPixels, int jpegQuality)
    : maxPixels_(maxPixels), quality_(jpegQuality) {}

bool MediaPreviewMaker::write(const std::string& source, const std::string& jpegDest) {
  const preview::PreviewEntry entry = previewEntry();
  if (!entry) return false;
  size_t length = 0;
  std::unique_ptr<char, decltype(&std::free)> jpeg(
      entry(source.c_str(), lowerExtension(source).c_str(), maxPixels_, quality_, &length),
      &std::free);
  if (!jpeg) return false;
  return fileio::replaceFile(jpegDest, std::string(jpeg.get(), length)).ok();
}

}  // namespace qf
