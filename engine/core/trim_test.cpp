/*
 * Runs trimmed over a table of parameterised cases, each its own test, and once more without the
 * second argument to cover the default set.
 */
#include "engine/core/trim.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qf {
namespace {

struct TrimCase {
  std::string text;
  std::string chars;
  std::string want;
  // GoogleTest finds this friend by argument-dependent lookup and shows the text, not raw bytes,
  // when it describes a case.
  friend void PrintTo(const TrimCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesTheGivenCharactersAtBothEndsOnly) {
  EXPECT_EQ(trimmed(GetParam().text, GetParam().chars), GetParam().want);
}

// With only blanks given, " \tkey\r\n " loses its last space, then stops at the line feed, which
// shields the carriage return before it.
INSTANTIATE_TEST_SUITE_P(
    Texts, Trim,
    ::testing::Values(TrimCase{" \t a  b \r\n", std::string(asciiSpace), "a  b"},
                      TrimCase{"\v\fvalue\f\v", std::string(asciiSpace), "value"},
                      TrimCase{" \t\r\n", std::string(asciiSpace), ""},
                      TrimCase{"", std::string(asciiSpace), ""},
                      TrimCase{"plain", std::string(asciiSpace), "plain"},
                      // Blanks only: a line's other white space stays.
                      TrimCase{" \tkey\r\n ", " \t", "key\r\n"},
                      TrimCase{"//photos/2024//", "/", "photos/2024"},
                      // A non-ASCII space is text, never cut into.
                      TrimCase{"\xC2\xA0name\xC2\xA0", std::string(asciiSpace), "\xC2\xA0name\xC2\xA0"}));

TEST(TrimDefault, TrimsEveryAsciiSpace) {
  EXPECT_EQ(trimmed("\n id-1 \t"), "id-1");
}

}  // namespace
}  // namespace qf
