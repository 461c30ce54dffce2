/*
 * Holds the arriving thread by polling the file system, with both environment variables read
 * afresh on each call.
 */
#include "engine/core/test_points.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/core/file_io.h"

namespace qf::TestPoints {

void reached(std::string_view point) {
  const char* hold = std::getenv("QUIETFRAME_TEST_HOLD");
  if (!hold || point != hold) return;
  const char* release = std::getenv("QUIETFRAME_TEST_RELEASE");
  // With no release variable this stays false, so the hold lasts the full minute.
  const auto released = [release] { return release && fileio::exists(release); };
  // Checked before writing, so a point already released prints nothing.
  if (released()) return;
  const std::string line = "held at " + std::string(point) + "\n";
  (void)fileio::writeAll(STDERR_FILENO, line.data(), line.size());
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < until && !released())
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace qf::TestPoints
