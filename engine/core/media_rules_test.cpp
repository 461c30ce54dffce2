#include "engine/core/media_rules.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(MediaRules, BuiltInSets) {
  const auto& exts = MediaRules::builtIn().extensions;
  EXPECT_EQ(exts.size(), 41u);
  for (const char* e : {"jpg", "cr3", "3fr", "m2ts", "insv", "360", "avif"}) EXPECT_TRUE(exts.count(e)) << e;
  for (const auto& e : exts) {
    for (char c : e) EXPECT_FALSE(c >= 'A' && c <= 'Z') << e;
  }
  EXPECT_EQ(MediaRules::builtIn().skipDirs,
            (std::set<std::string>{"MISC", "CANONMSC", "System Volume Information", "LOST.DIR"}));
}

// A name is media by the lower-cased text after its last dot; a folder is
// skipped by its exact name. The settings add, take away (ignore wins) and
// add folders.
TEST(MediaRules, NamesAndFoldersUnderTheSettings) {
  const MediaRules rules = MediaRules::withSettings({"xyz", "mov"}, {"mov", "png"}, {"PRIVATE"});
  struct Case {
    const char* name;
    bool media;
  };
  const Case names[] = {
      {"IMG_0001.JPG", true}, {"CLIP_0001.XYZ", true}, {"clip.xyz", true},  {"a.tar.xyz", true},
      {"MVI_0001.MOV", false}, {"shot.PNG", false},    {"README", false},    {"trailing.", false},
      {"xyz", false},         {"notes.txt", false},
  };
  for (const auto& c : names) EXPECT_EQ(rules.takesName(c.name), c.media) << c.name;
  for (const char* skipped : {"MISC", "LOST.DIR", "PRIVATE"})
    EXPECT_TRUE(rules.skipsFolder(skipped)) << skipped;
  for (const char* walked : {"private", "DCIM", "misc"}) EXPECT_FALSE(rules.skipsFolder(walked)) << walked;
  // The built-in rules stay as they were.
  EXPECT_TRUE(MediaRules::builtIn().takesName("MVI_0001.MOV"));
  EXPECT_FALSE(MediaRules::builtIn().takesName("CLIP_0001.XYZ"));
}

}  // namespace
}  // namespace qf
