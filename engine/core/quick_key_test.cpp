#include "engine/core/quick_key.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

// A file up to the limit is read whole with its key, once; a larger one, or
// one whose size is no longer the listed one, gives its key alone.
TEST(QuickKey, ComputeKeepingGivesTheBytesOfASmallFileThatKeptItsSize) {
  testing::TempDir dir;
  const std::string bytes = pattern(5000);
  const std::string path = dir.write("f", bytes);
  struct Case {
    int64_t announced, keepUpTo;
    bool kept;
  } cases[] = {{5000, 5000, true}, {5000, 4999, false}, {4999, 8000, false}, {5001, 8000, false},
               {5000, QuickKey::head * 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.announced) + " up to " + std::to_string(c.keepUpTo));
    auto keyed = QuickKey::computeKeeping(path, c.announced, c.keepUpTo);
    ASSERT_TRUE(keyed.ok());
    EXPECT_EQ(keyed.value().key, QuickKey::compute(path, c.announced).value());
    EXPECT_EQ(keyed.value().bytes.has_value(), c.kept);
    if (c.kept) {
      EXPECT_TRUE(*keyed.value().bytes == bytes);
    }
  }
  EXPECT_FALSE(QuickKey::computeKeeping(dir / "missing", 3, 10).ok());
}

// A copy read back through the descriptor that wrote it: only its own bytes
// and size prove it.
TEST(QuickKey, ReadBackWrittenReadsTheWholeFileFromItsStart) {
  testing::TempDir dir;
  const std::string bytes = pattern(300 * 1024);  // more than one piece
  const std::string path = dir / "copy";
  fileio::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  ASSERT_GE(fd.get(), 0);
  ASSERT_TRUE(fileio::writeAll(fd.get(), bytes.data(), bytes.size()));
  ASSERT_EQ(::fdatasync(fd.get()), 0);
  const auto size = static_cast<int64_t>(bytes.size());
  EXPECT_TRUE(QuickKey::readBackWritten(fd.get(), path, sha256Hex(bytes), size).sound);
  EXPECT_TRUE(QuickKey::readBackWritten(fd.get(), path, sha256Hex(bytes), size).sound) << "the position is left alone";
  EXPECT_FALSE(QuickKey::readBackWritten(fd.get(), path, sha256Hex(bytes), size + 1).sound);
  EXPECT_FALSE(QuickKey::readBackWritten(fd.get(), path, sha256Hex(bytes + "x"), size).sound);
  ASSERT_EQ(::pwrite(fd.get(), "!", 1, 1000), 1);  // one byte changed where it lies
  ASSERT_EQ(::fdatasync(fd.get()), 0);
  EXPECT_FALSE(QuickKey::readBackWritten(fd.get(), path, sha256Hex(bytes), size).sound);
  EXPECT_FALSE(QuickKey::readBackWritten(-1, path, sha256Hex(""), 0).sound);
}

// The whole-file digests read pieces of 128 KiB: a file that ends on a
// piece's end, or a byte either side, is read to its end and no further.
TEST(QuickKey, WholeFileDigestsAtPieceBoundaries) {
  testing::TempDir dir;
  constexpr size_t piece = 128 * 1024;
  for (size_t size : {size_t{0}, size_t{1}, piece - 1, piece, piece + 1, 2 * piece}) {
    SCOPED_TRACE(size);
    const std::string bytes = pattern(size);
    const std::string path = dir.write("f" + std::to_string(size), bytes);
    EXPECT_EQ(QuickKey::fullHash(path).value(), sha256Hex(bytes));
    fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    EXPECT_TRUE(QuickKey::readBackWritten(fd.get(), path, sha256Hex(bytes), static_cast<int64_t>(size)).sound);
    EXPECT_FALSE(QuickKey::readBackWritten(fd.get(), path, sha256Hex(bytes), static_cast<int64_t>(size) - 1).sound);
  }
}

TEST(QuickKey, WellFormedKeys) {
  EXPECT_TRUE(QuickKey::isWellFormed(sha256Hex("x")));
  EXPECT_FALSE(QuickKey::isWellFormed("../../etc/passwd"));
  EXPECT_FALSE(QuickKey::isWellFormed(std::string(64, 'A')));
  EXPECT_FALSE(QuickKey::isWellFormed(std::string(63, 'a')));
}

}  // namespace
}  // namespace qf
