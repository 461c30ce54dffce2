/*
 * Polls a detector until a camera shows up or time runs out, then wraps each one found in a source
 * the caller owns.
 */
#include "engine/devices/camera_discovery.h"

#include <algorithm>
#include <thread>

#include "engine/devices/gphoto_camera_source.h"

namespace qf::CameraDiscovery {
namespace {

namespace gp = platform::gphoto;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A failed detection adds nothing and is not reported, so polling carries on; cameras already
// listed are skipped.
void collect(const Detector& detect, std::vector<gp::DetectedCamera>& found) {
  auto now = detect();
  if (!now.ok()) return;
  for (const auto& camera : now.value()) {
    if (std::find(found.begin(), found.end(), camera) == found.end()) found.push_back(camera);
  }
}

}  // namespace

// The deadline is checked only between rounds, so a call can overrun it, and a zero timeout
// returns empty without detecting.
std::vector<gp::DetectedCamera> poll(std::chrono::milliseconds timeout, const Detector& detect) {
  std::vector<gp::DetectedCamera> found;
  const auto deadline = Steady::now() + timeout;
  while (Steady::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    collect(detect, found);
    if (!found.empty()) {
      // One more look picks up cameras that appear slightly after the first.
      std::this_thread::sleep_for(500ms);
      collect(detect, found);
      break;
    }
  }
  return found;
}

std::vector<std::unique_ptr<CameraSource>> discover(std::chrono::milliseconds timeout) {
  auto cameras = poll(timeout, [] { return gp::detectUsb(Steady::now() + 10s); });
  std::vector<std::unique_ptr<CameraSource>> sources;
  for (auto& camera : cameras) sources.push_back(std::make_unique<GphotoCameraSource>(std::move(camera)));
  return sources;
}

}  // namespace qf::CameraDiscovery
