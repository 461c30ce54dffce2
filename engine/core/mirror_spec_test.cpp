#include "engine/core/mirror_spec.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(MirrorSpec, AcceptsByLowerCasedExtensionOfTheName) {
  using Set = std::optional<std::set<std::string>>;
  struct Case {
    Set extensions;
    const char* name;
    bool want;
  } cases[] = {
      {Set{{"jpg", "raw"}}, "a.jpg", true},
      {Set{{"jpg", "raw"}}, "B.RAW", true},
      {Set{{"jpg", "raw"}}, "c.mov", false},
      {Set{{"jpg", "raw"}}, "README", false},
      {Set{{"jpg", "raw"}}, "a.raw.mov", false},       // the last "." decides
      {Set{{"jpg", "raw"}}, "dir.jpg/README", false},  // only the last component
      {Set{{"jpg", "raw"}}, "DCIM/100/IMG_1.JPG", true},
      {Set{{"jpg", "raw"}}, "jpg", false},  // an extension alone is a name without one
      {Set{{""}}, "README", true},          // "" takes names without an extension
      {Set{{""}}, "a.", true},
      {std::nullopt, "c.mov", true},
      {std::nullopt, "README", true},
      {Set{std::set<std::string>{}}, "a.jpg", false},
      {Set{std::set<std::string>{}}, "README", false},
  };
  for (const auto& c : cases) {
    MirrorSpec m;
    m.extensions = c.extensions;
    EXPECT_EQ(m.accepts(c.name), c.want) << c.name;
  }
}

}  // namespace
}  // namespace qf
