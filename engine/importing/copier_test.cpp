/*
 * Runs a Copier against real files in a temporary folder and checks the bytes, times and digests
 * it leaves. Each test opens partials, copies or writes into them, and compares the result with
 * the known bytes and their separately computed digest. Failure cases show that a broken partial
 * stops alone and that a source that is missing or of the wrong length fails the call.
 */
#include "engine/importing/copier.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "tests/support/temp_dir.h"

namespace qf::Importer {
namespace {

namespace fio = qf::fileio;
using ::testing::HasSubstr;

// Bytes that differ from piece to piece, so a piece written twice or out of
// turn shows.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  // A xorshift generator: its state must not start at zero, or it would stay zero. The fixed seed
  // gives the same bytes on every run.
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

class CopierTest : public ::testing::Test {
 protected:
  // Missing folders are created by openPartial(), so tests can name archive/ and drive/ without
  // making them.
  Partial open(const std::string& rel) {
    Partial p = openPartial(dir / rel);
    EXPECT_EQ(p.error, "");
    return p;
  }

  // Closes a partial the copier left open and gives its bytes.
  static std::string contents(Partial& p) {
    ::close(p.fd);
    // Marks the descriptor closed, so a later discard() cannot close another file that was given
    // the same number.
    p.fd = -1;
    return fio::readFile(p.path).value_or("<missing>");
  }

  testing::TempDir dir;
  Copier copier;  // one for every copy of a test, as in a pass
  // A quarter of a second is exact in binary, so it can be compared as 250000000 nanoseconds
  // without rounding.
  const Date mtime = fromSecondsSince1970(1714572202.25);
};

TEST_F(CopierTest, EveryPartialGetsTheSourceBytesTheirTimeAndTheDigest) {
  const size_t piece = Copier::piece;
  // An empty source starts no round, sizes up to one piece take one, and piece + 1 takes two. The
  // last size takes three, so the first buffer is filled again and a reuse that came too early
  // would show.
  for (size_t size : {size_t{0}, size_t{1}, piece - 1, piece, piece + 1, 2 * piece + 12345}) {
    SCOPED_TRACE(size);
    const std::string bytes = patterned(size);
    const std::string source = dir.write("card/" + std::to_string(size), bytes);
    Partial archive = open("archive/" + std::to_string(size));
    Partial drive = open("drive/" + std::to_string(size));

    auto sha = copier.copy(source, static_cast<int64_t>(size), mtime, {&archive, &drive});

    ASSERT_TRUE(sha.ok()) << sha.error().describe();
    EXPECT_EQ(sha.value(), sha256Hex(bytes));
    for (Partial* p : {&archive, &drive}) {
      EXPECT_EQ(p->error, "");
      struct stat st {};
      // Must come before contents(), which closes the descriptor.
      ASSERT_EQ(::fstat(p->fd, &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, 1714572202);
      EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);
      EXPECT_TRUE(contents(*p) == bytes);
    }
  }
}

// A small source read whole beforehand: its bytes go to every partial as
// they are, with the time, and their digest is the copy's.
TEST_F(CopierTest, BytesReadBeforeAreWrittenAndHashedAsTheyAre) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{40960}}) {
    SCOPED_TRACE(size);
    const std::string bytes = patterned(size);
    Partial archive = open("archive/w" + std::to_string(size));
    Partial drive = open("drive/w" + std::to_string(size));

    EXPECT_EQ(copier.write(bytes, mtime, {&archive, &drive}), sha256Hex(bytes));
    for (Partial* p : {&archive, &drive}) {
      EXPECT_EQ(p->error, "");
      struct stat st {};
      ASSERT_EQ(::fstat(p->fd, &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, 1714572202);
      EXPECT_TRUE(contents(*p) == bytes);
    }
  }
}

TEST_F(CopierTest, AFailedWriteDropsThatCopyOnly) {
  // Two rounds: the drive's write fails in the first, and the 7 bytes of the second must reach the
  // archive alone.
  const std::string bytes = patterned(Copier::piece + 7);
  const std::string source = dir.write("card/a.jpg", bytes);
  Partial archive = open("archive/a.jpg");
  Partial drive = open("drive/a.jpg");
  ::close(drive.fd);
  drive.fd = ::open(drive.path.c_str(), O_RDONLY | O_CLOEXEC);  // writes to it fail

  auto sha = copier.copy(source, static_cast<int64_t>(bytes.size()), mtime, {&archive, &drive});

  ASSERT_TRUE(sha.ok());
  EXPECT_EQ(sha.value(), sha256Hex(bytes));
  EXPECT_THAT(drive.error, HasSubstr("write " + drive.path));
  // The failed partial is unlinked by fail(), through discard().
  EXPECT_FALSE(fio::exists(drive.path));
  EXPECT_EQ(archive.error, "");
  EXPECT_TRUE(contents(archive) == bytes);
}

TEST_F(CopierTest, ASourceThatCannotBeReadWholeIsAnErrorNamingIt) {
  const std::string source = dir.write("card/short.jpg", patterned(1000));
  // The length check is for equality, so 1000 bytes fail both when 1001 and when 999 were
  // announced.
  struct Case {
    std::string path;
    int64_t announced;
    std::string says;
  } cases[] = {
      {source, 1001, "copy " + source + ": 1000 bytes copied, 1001 expected"},
      {source, 999, "copy " + source + ": 1000 bytes copied, 999 expected"},
      {dir / "card/gone.jpg", 10, "open " + dir / "card/gone.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Partial archive = open("archive/x.jpg");
    auto sha = copier.copy(c.path, c.announced, mtime, {&archive});
    ASSERT_FALSE(sha.ok());
    EXPECT_THAT(sha.error().describe(), HasSubstr(c.says));
    // A source error leaves the partial open and on disk, so the test removes it before the next
    // case opens the same name.
    discard(archive);
  }
}

}  // namespace
}  // namespace qf::Importer
