// One reading gives what the two readings of QuickKey give, on either side
// of the key's head and tail, and for a file whose announced size is not its
// own.
#include "engine/core/file_digests.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <vector>

#include "engine/core/quick_key.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_seed.h"

namespace qf {
namespace {

// How many of the file's pages the page cache holds; nothing where that
// cannot tell (a file system kept in memory holds them all, always).
std::optional<size_t> residentPages(const std::string& path) {
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0 || fs.f_type == TMPFS_MAGIC) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  ::fstat(fd, &st);
  const size_t length = static_cast<size_t>(st.st_size);
  void* at = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (at == MAP_FAILED) return std::nullopt;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((length + page - 1) / page);
  std::optional<size_t> resident;
  if (::mincore(at, length, in.data()) == 0) {
    resident = 0;
    for (unsigned char p : in) *resident += p & 1;
  }
  ::munmap(at, length);
  return resident;
}

TEST(FileDigests, EqualTheQuickKeyAndTheWholeDigestOfTwoReadings) {
  testing::TempDir dir;
  std::mt19937 random{testing::testSeed()};
  const int64_t edge = QuickKey::head + QuickKey::tail;
  struct Case {
    const char* name;
    int64_t bytes;      // what the file holds
    int64_t announced;  // the size the key is asked for
  };
  const Case cases[] = {
      {"empty", 0, 0},
      {"small", 40 * 1024 + 3, 40 * 1024 + 3},
      {"the head exactly", QuickKey::head, QuickKey::head},
      {"head and tail exactly, no tail read", edge, edge},
      {"one byte past, a tail read", edge + 1, edge + 1},
      {"a tail across read pieces", 9 * 1024 * 1024 + 77, 9 * 1024 * 1024 + 77},
      {"grown past the announced size", 6 * 1024 * 1024, 5 * 1024 * 1024},
      {"shorter than announced", 5 * 1024 * 1024, 6 * 1024 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(static_cast<size_t>(c.bytes), '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    const std::string path = dir / "file";
    dir.write("file", bytes);
    const auto both = FileDigests::read(path, c.announced);
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(both.value().quickKey, QuickKey::compute(path, c.announced).value());
    EXPECT_EQ(both.value().sha256, QuickKey::fullHash(path).value());
  }
  const auto missing = FileDigests::read(dir / "none", 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find(dir / "none"), std::string::npos);
}

// The read before a delete gives what a plain read gives, leaves none of the
// file's pages in memory, and refuses what is no regular file without
// waiting for it.
TEST(FileDigests, FromTheDeviceGivesTheSameDigestsAndKeepsNoPages) {
  testing::TempDir dir;
  std::mt19937 random{testing::testSeed()};
  std::string bytes(6 * 1024 * 1024 + 5, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  const std::string path = dir.write("file", bytes);
  {
    // Written back first: the kernel drops only pages that are clean, as a
    // card's files are.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
  }
  const auto plain = FileDigests::read(path, static_cast<int64_t>(bytes.size()));
  const auto again = FileDigests::readFromDevice(path, static_cast<int64_t>(bytes.size()));
  ASSERT_TRUE(plain.ok() && again.ok());
  EXPECT_EQ(again.value().quickKey, plain.value().quickKey);
  EXPECT_EQ(again.value().sha256, plain.value().sha256);
  if (const auto resident = residentPages(path)) {
    EXPECT_EQ(*resident, 0u) << "pages left in memory";
  }

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ::mkdir((dir / "folder").c_str(), 0700);
  for (const std::string name : {"fifo", "folder"}) {
    const auto refused = FileDigests::readFromDevice(dir / name, 1);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_NE(refused.error().message.find(dir / name), std::string::npos) << refused.error().message;
  }
}

}  // namespace
}  // namespace qf
