#include "engine/core/utf8.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace qf::utf8 {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(NameText, ValidNamesStayAsTheyAre) {
  for (const std::string& name : std::vector<std::string>{"", "IMG_0001.JPG", "été 2024.heic", "😀.mov",
                                                         "a" + fffd + "b.jpg", "x" + fffd + "FF.jpg", fffd + fffd}) {
    EXPECT_EQ(textOf(name), name);
  }
}

TEST(NameText, EachByteOutsideUtf8IsEscapedAndReadsBack) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"IMG_\xFF.JPG", "IMG_" + fffd + "FF.JPG"},
      {"\x80", fffd + "80"},
      {"caf\xC3", "caf" + fffd + "C3"},                          // cut inside a character
      {"\xE9t\xE9.jpg", fffd + "E9t" + fffd + "E9.jpg"},        // Latin-1
      {"\xED\xA0\x80", fffd + "ED" + fffd + "A0" + fffd + "80"},  // a surrogate
      {"\xC0\xAF", fffd + "C0" + fffd + "AF"},                   // overlong "/"
      {"\xFF" + fffd + "41", fffd + "FF" + fffd + fffd + "41"},  // U+FFFD of the name itself
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textOf(c.bytes), c.text);
    EXPECT_TRUE(isValid(textOf(c.bytes)));
    EXPECT_EQ(bytesOf(c.text), c.bytes);
  }
}

// Random names mostly of the bytes that make escapes interesting: every text
// is valid, reads back to its name, and no two names share a text unless one
// is the other's twin.
TEST(NameText, TextIsValidAndNamesOnlyMeetTheirTwins) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::string pieces[] = {"\xFF", "\x80", "\xC3", "\xA9", "\xEF", "\xBF", "\xBD", fffd,
                                "F",    "0",    "A",    "é",    "b",    ".",    "\xE2\x82"};
  std::map<std::string, std::string> seen;  // text -> name
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    for (int n = static_cast<int>(random() % 7); n > 0; --n) name += pieces[random() % std::size(pieces)];
    const std::string text = textOf(name);
    ASSERT_TRUE(isValid(text)) << name;
    if (!isValid(name)) {
      ASSERT_EQ(bytesOf(text), name);
      ASSERT_EQ(twinOf(name), text);
    }
    auto [at, fresh] = seen.emplace(text, name);
    if (!fresh && at->second != name) {
      // Only a valid name reading as an escape meets the name it escapes.
      const std::string& valid = isValid(name) ? name : at->second;
      const std::string& other = isValid(name) ? at->second : name;
      ASSERT_EQ(valid, text);
      ASSERT_EQ(twinOf(valid), other);
    }
  }
}

TEST(NameText, OnlyNamesThatReadAsAnEscapeHaveATwin) {
  EXPECT_EQ(twinOf("IMG_0001.JPG"), std::nullopt);
  EXPECT_EQ(twinOf("a" + fffd + "b.jpg"), std::nullopt);      // no digits after it
  EXPECT_EQ(twinOf("a" + fffd + "ff.jpg"), std::nullopt);     // lower case is no escape
  EXPECT_EQ(twinOf(fffd + fffd), std::nullopt);               // reads back to valid UTF-8
  EXPECT_EQ(twinOf("a" + fffd + "FF.jpg"), "a\xFF.jpg");
  EXPECT_EQ(twinOf("a\xFF.jpg"), "a" + fffd + "FF.jpg");
}

TEST(NameText, CutsNeverSplitACharacter) {
  const std::string name = "ab" "é" "😀" "c";  // 2 + 2 + 4 + 1 bytes
  const struct {
    size_t limit, cut;
  } cases[] = {{0, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {7, 4}, {8, 8}, {9, 9}, {100, 9}};
  for (const auto& c : cases) EXPECT_EQ(cutPoint(name, c.limit), c.cut) << c.limit;
  EXPECT_EQ(cutPoint("\x80\x80\x80\x80\x80\x80", 5), 2u);  // stray bytes: at most three back
}

}  // namespace
}  // namespace qf::utf8
