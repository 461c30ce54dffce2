#include "engine/core/human_bytes.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace qf {
namespace {

struct BytesCase {
  int64_t count;
  const char* text;
  friend void PrintTo(const BytesCase& c, std::ostream* os) { *os << c.count; }
};

class HumanBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(HumanBytes, WritesCountWithUnit) {
  EXPECT_EQ(humanBytes(GetParam().count), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, HumanBytes,
    ::testing::Values(BytesCase{0, "0 B"}, BytesCase{-5, "-5 B"}, BytesCase{512, "512 B"},
                      BytesCase{1023, "1023 B"}, BytesCase{1024, "1.0 KiB"},
                      BytesCase{1536, "1.5 KiB"},
                      // Just under 1024 KiB: the unit stays and rounding shows 1024.0.
                      BytesCase{1048575, "1024.0 KiB"}, BytesCase{1048576, "1.0 MiB"},
                      // Binary units, named as such: 70 × 1024², not 73.4 million.
                      BytesCase{73'400'320, "70.0 MiB"},
                      BytesCase{int64_t{1} << 30, "1.0 GiB"}, BytesCase{int64_t{1} << 40, "1.0 TiB"},
                      // Beyond 1024 TiB the unit stays TiB.
                      BytesCase{int64_t{1} << 50, "1024.0 TiB"},
                      BytesCase{std::numeric_limits<int64_t>::max(), "8388608.0 TiB"},
                      BytesCase{std::numeric_limits<int64_t>::min(), "-9223372036854775808 B"}));

}  // namespace
}  // namespace qf
