// CameraDiscovery: the USB cameras connected right now, one camera source per
// camera. Mass-storage cameras are not cameras here: they are mounted volumes
// and are handled as cards.
//
// discover() asks for the connected cameras every 200 ms until the time-out;
// as soon as one is there it waits another 500 ms (cameras announced together
// are all collected) and asks once more. Every camera seen by any of these
// asks is returned, in the order first seen; one unplugged meanwhile stays.
// With no camera the result is empty after the time-out (plus at most one
// 200 ms wait); a time-out of 0 asks nothing. Never fails: a failed ask counts
// as no camera. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "engine/devices/camera_source.h"
#include "engine/platform/gphoto.h"

namespace qf::CameraDiscovery {

// The USB cameras as GphotoCameraSource values (closed until first used).
std::vector<std::unique_ptr<CameraSource>> discover(std::chrono::milliseconds timeout);

// The polling of discover() over any way to ask for the connected cameras.
using Detector = std::function<platform::gphoto::GpResult<std::vector<platform::gphoto::DetectedCamera>>()>;
std::vector<platform::gphoto::DetectedCamera> poll(std::chrono::milliseconds timeout,
                                                   const Detector& detect);

}  // namespace qf::CameraDiscovery
