/*
 * Runs the quickkey command on files of chosen sizes and compares output, exit status and error
 * text with a key worked out here from the same bytes, then checks what it says of a path that
 * does not exist.
 */
#include <gtest/gtest.h>

#include "engine/core/hashing_writer.h"
#include "tests/e2e/e2e.h"

namespace qf::e2e {
namespace {

std::string bytesOf(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) >> 3);
  return s;
}

// The key as the format defines it, computed here independently of the engine.
std::string expectedKey(const std::string& bytes) {
  const size_t head = 4194304, tail = 65536;
  std::string input = std::to_string(bytes.size()) + bytes.substr(0, head);
  // At exactly 4194304 + 65536 = 4259840 bytes no tail is added, so the hash covers only the size
  // and the head; at 4259841 the last 65536 bytes join it.
  if (bytes.size() > head + tail) input += bytes.substr(bytes.size() - tail);
  return sha256Hex(input);
}

TEST(QuickKeyCommand, PrintsTheKeyForEverySizeClass) {
  testing::TempDir dir;
  for (size_t size : {0ul, 10ul, 4259840ul, 4259841ul, 20971520ul}) {
    std::string bytes = bytesOf(size);
    std::string file = dir.write("f" + std::to_string(size), bytes);
    auto r = engine({"quickkey", file}, dir.path());
    EXPECT_EQ(r.status, 0) << size;
    EXPECT_EQ(r.out, expectedKey(bytes) + "\n") << size;
    EXPECT_EQ(r.err, "");
  }
}

// The failure names the path and the reason.
TEST(QuickKeyCommand, MissingFileSaysCannotStatWithPathAndReason) {
  testing::TempDir dir;
  auto r = engine({"quickkey", dir / "nope.jpg"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "cannot stat " + (dir / "nope.jpg") + ": No such file or directory\n");
}

}  // namespace
}  // namespace qf::e2e
