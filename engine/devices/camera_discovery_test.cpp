#include "engine/devices/camera_discovery.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

namespace gp = platform::gphoto;
using Found = std::vector<gp::DetectedCamera>;
using namespace std::chrono_literals;

// A detector that answers from a script, one answer per ask (the last repeats).
struct Script {
  std::vector<gp::GpResult<Found>> answers;
  int asks = 0;
  CameraDiscovery::Detector detector() {
    return [this]() {
      const size_t i = std::min<size_t>(asks++, answers.size() - 1);
      return answers[i];
    };
  }
};

const gp::DetectedCamera a{"Canon EOS 90D", "usb:001,007"};
const gp::DetectedCamera b{"Nikon Z 6", "usb:001,009"};

TEST(CameraDiscovery, CollectsCamerasAnnouncedTogether) {
  // a shows up at the third ask, b at the one after it (during the extra
  // wait); a second ask that sees only b keeps a.
  Script s{{Found{}, Found{}, Found{a}, Found{b}}};
  EXPECT_EQ(CameraDiscovery::poll(60s, s.detector()), (Found{a, b}));
  EXPECT_EQ(s.asks, 4);
}

TEST(CameraDiscovery, NothingFoundOrFailingAsksGiveNoCamera) {
  Script none{{Found{}}};
  EXPECT_EQ(CameraDiscovery::poll(1s, none.detector()), Found{});
  EXPECT_GE(none.asks, 1);

  Script failing{{gp::GpError{-1, "detect cameras: Unspecified error"}, Found{a, a}}};
  EXPECT_EQ(CameraDiscovery::poll(60s, failing.detector()), Found{a});

  Script zero{{Found{a}}};
  EXPECT_EQ(CameraDiscovery::poll(0s, zero.detector()), Found{});
  EXPECT_EQ(zero.asks, 0);
}

TEST(CameraDiscovery, OnlyUsbPortsAreCameras) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"usb:001,007", true}, {"usb:", true}, {"disk:/media/card", false},
      {"serial:/dev/ttyS0", false}, {"ptpip:192.168.1.2", false}, {"", false}};
  for (const auto& [port, usb] : cases) EXPECT_EQ(gp::isUsbPort(port), usb) << port;
}

}  // namespace
}  // namespace qf
