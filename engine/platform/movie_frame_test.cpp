#include "engine/platform/movie_frame.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "engine/platform/notifier.h"
#include "tests/support/temp_dir.h"

namespace qf::preview {
namespace {

// Black for one second, then white for one; false when ffmpeg is missing.
bool makeFadeIn(const std::string& path) {
  auto pid = spawnProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "color=c=black:size=320x240:rate=10:duration=1[a];"
                           "color=c=white:size=320x240:rate=10:duration=1[b];[a][b]concat=n=2",
                           "-c:v", "mpeg4", "-g", "100", "-sc_threshold", "1000000000", path});
  if (!pid) return false;
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double meanOf(const Picture& picture) {
  double mean = 0;
  vips_avg(picture.get(), &mean, nullptr);
  return mean;
}

TEST(VideoFrame, LimitsEndTheWorkWithWhatWasDecoded) {
  testing::TempDir dir;
  const std::string movie = dir / "fade_in.mp4";
  if (!makeFadeIn(movie)) GTEST_SKIP() << "ffmpeg is not installed";

  // One key frame, at the start (no extra one at the cut): reaching 1.0 s
  // means decoding on through ten frames.
  auto frame = videoFrame(movie, 512);
  ASSERT_TRUE(frame.has_value());
  EXPECT_GT(meanOf(*frame), 200);

  MovieLimits oneFrame;
  oneFrame.maxFrames = 1;
  frame = videoFrame(movie, 512, oneFrame);
  ASSERT_TRUE(frame.has_value());
  EXPECT_LT(meanOf(*frame), 50);  // the first frame, still black

  MovieLimits noTime;
  noTime.deadline = std::chrono::milliseconds(0);
  EXPECT_FALSE(videoFrame(movie, 512, noTime).has_value());

  MovieLimits noPackets;
  noPackets.maxPackets = 0;
  EXPECT_FALSE(videoFrame(movie, 512, noPackets).has_value());
}

}  // namespace
}  // namespace qf::preview
