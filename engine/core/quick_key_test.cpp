#include "engine/core/quick_key.h"

#include <gtest/gtest.h>

#include "engine/core/hashing_writer.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// Bytes that differ at every offset, so a wrong window changes the key.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

struct KeyCase {
  int64_t size;
  bool hasTail;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.size << " bytes"; }

class QuickKeySizes : public ::testing::TestWithParam<KeyCase> {};

TEST_P(QuickKeySizes, KeyIsSizeTextHeadAndTailWhenAboveThreshold) {
  testing::TempDir dir;
  const auto [size, hasTail] = GetParam();
  std::string bytes = pattern(static_cast<size_t>(size));
  std::string path = dir.write("f.bin", bytes);

  std::string input = std::to_string(size) + bytes.substr(0, static_cast<size_t>(QuickKey::head));
  if (hasTail) input += bytes.substr(static_cast<size_t>(size - QuickKey::tail));
  auto key = QuickKey::compute(path, size);
  ASSERT_TRUE(key.ok()) << key.error().describe();
  EXPECT_EQ(key.value(), sha256Hex(input));

  // The same bytes through computeFromParts give the same key.
  std::string head = bytes.substr(0, static_cast<size_t>(std::min<int64_t>(size, QuickKey::head)));
  std::string tail = size >= QuickKey::tail ? bytes.substr(static_cast<size_t>(size - QuickKey::tail)) : "";
  EXPECT_EQ(QuickKey::computeFromParts(size, head, tail), key.value());
}

INSTANTIATE_TEST_SUITE_P(Sizes, QuickKeySizes,
                         ::testing::Values(KeyCase{0, false}, KeyCase{10, false},
                                           KeyCase{4259840, false}, KeyCase{4259841, true},
                                           KeyCase{20971520, true}),
                         [](const auto& info) { return std::to_string(info.param.size) + "_bytes"; });

TEST(QuickKey, EmptyFileIsDigestOfTheTextZero) {
  testing::TempDir dir;
  auto key = QuickKey::compute(dir.write("e", ""), 0);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key.value(), sha256Hex("0"));
}

TEST(QuickKey, AnnouncedSizeDecidesAndShortFilesAddNothingPastTheEnd) {
  testing::TempDir dir;
  std::string path = dir.write("f", "0123456789");
  EXPECT_NE(QuickKey::compute(path, 10).value(), QuickKey::compute(path, 11).value());
  // Above the threshold, a tail read past the end of a short file adds nothing.
  EXPECT_EQ(QuickKey::compute(path, 5000000).value(), sha256Hex("5000000" "0123456789"));
}

TEST(QuickKey, MissingFileFails) {
  testing::TempDir dir;
  EXPECT_FALSE(QuickKey::compute(dir / "missing", 3).ok());
  EXPECT_FALSE(QuickKey::fullHash(dir / "missing").ok());
}

TEST(QuickKey, FullHashAndVerify) {
  testing::TempDir dir;
  std::string bytes = pattern(9 * 1024 * 1024);  // more than one chunk
  std::string path = dir.write("f", bytes);
  std::string sha = sha256Hex(bytes);
  EXPECT_EQ(QuickKey::fullHash(path).value(), sha);
  EXPECT_EQ(QuickKey::fullHash(dir.write("e", "")).value(), sha256Hex(""));

  EXPECT_TRUE(QuickKey::verify(path, sha, static_cast<int64_t>(bytes.size())));
  EXPECT_FALSE(QuickKey::verify(path, sha, static_cast<int64_t>(bytes.size()) + 1));
  EXPECT_FALSE(QuickKey::verify(path, sha, static_cast<int64_t>(bytes.size()) - 1));
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(QuickKey::verify(path, upper, static_cast<int64_t>(bytes.size())));
  EXPECT_FALSE(QuickKey::verify(dir / "missing", sha, 1));
}

TEST(QuickKey, WellFormedKeys) {
  EXPECT_TRUE(QuickKey::isWellFormed(sha256Hex("x")));
  EXPECT_FALSE(QuickKey::isWellFormed("../../etc/passwd"));
  EXPECT_FALSE(QuickKey::isWellFormed(std::string(64, 'A')));
  EXPECT_FALSE(QuickKey::isWellFormed(std::string(63, 'a')));
}

}  // namespace
}  // namespace qf
