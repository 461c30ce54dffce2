#include "engine/cli/user_guide.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace qf::cli {
namespace {

// An installed engine points to the installed guide, the one the
// application's Help menu opens; a build's engine to the guide's source.
TEST(UserGuide, TheInstalledGuideWhenThereIsOne) {
  testing::TempDir dir;
  const std::string installed = dir.write("usr/share/quietframe/UserGuide.html", "<html>");
  dir.write("build/engine/quietframe-native", "");
  EXPECT_EQ(installedGuide(dir / "usr/bin/quietframe-native"), installed);
  EXPECT_EQ(guidePointer(dir / "usr/bin/quietframe-native", "Direct Google Photos sync"),
            "'Direct Google Photos sync' in the user guide, " + installed + " (also Help in the application)");
  EXPECT_EQ(installedGuide(dir / "build/engine/quietframe-native"), std::nullopt);
  EXPECT_EQ(guidePointer(dir / "build/engine/quietframe-native", "Direct Google Photos sync"),
            "docs/USER-GUIDE.md, 'Direct Google Photos sync'");
  EXPECT_EQ(installedGuide(""), std::nullopt);
}

}  // namespace
}  // namespace qf::cli
