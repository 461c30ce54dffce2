/*
 * Handles the discovered cameras one after another inside runToEnd: list, print, flush, close. A
 * camera whose listing fails gets an ERROR line and does not stop the others. The result is 0 in
 * that case too, and also when no camera is found.
 */
#include <algorithm>
#include <chrono>
#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/devices/camera_discovery.h"

namespace qf::cli {

// camera-list: the connected cameras, each with its number of media files and
// the first five of them.
int commandCameraList(const Args&) {
  runToEnd([] {
    auto cameras = CameraDiscovery::discover(std::chrono::seconds(4));
    if (cameras.empty()) {
      std::cout << "no camera detected" << std::endl;
      return 0;
    }
    for (auto& camera : cameras) {
      auto files = camera->listFiles();
      if (files.ok()) {
        std::cout << camera->model() << ": " << files.value().size() << " media files\n";
        // Caps the names, not the count above: 12 files print "12 media files" and five names, 3
        // files print all three.
        const size_t shown = std::min<size_t>(files.value().size(), 5);
        for (size_t i = 0; i < shown; ++i) {
          const auto& e = files.value()[i];
          std::cout << "  " << e.folder << "/" << e.name << " (" << e.size << " bytes)\n";
        }
      } else {
        std::cout << camera->model() << ": ERROR " << files.error().describe() << "\n";
      }
      std::cout.flush();
      camera->close();
    }
    return 0;
  });
}

}  // namespace qf::cli
