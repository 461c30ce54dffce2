// The seed of a test's random choices: the number in QUIETFRAME_TEST_SEED when
// it is set, to replay a failure, else a fresh one. Printed either way, with
// the line that replays it, and kept as the test's "seed" property.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace qf::testing {

inline unsigned testSeed() {
  unsigned seed = std::random_device{}();
  if (const char* given = std::getenv("QUIETFRAME_TEST_SEED")) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(given, &end, 10);
    if (end != given && *end == '\0' && value <= 0xFFFFFFFFul) {
      seed = static_cast<unsigned>(value);
    } else {
      ADD_FAILURE() << "QUIETFRAME_TEST_SEED '" << given << "' is no seed (a number up to 4294967295)";
    }
  }
  std::printf("random seed %u: QUIETFRAME_TEST_SEED=%u replays it\n", seed, seed);
  std::fflush(stdout);
  ::testing::Test::RecordProperty("seed", static_cast<int>(seed));
  return seed;
}

}  // namespace qf::testing
