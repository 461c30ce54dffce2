/*
 * Exercises the record of started uploads through real files in temporary directories. begin
 * stores an upload, addPart extends it by its id, find and of read it back, and forget drops it.
 * Reads often go through a second StartedUploads object over the same directory, so what they
 * return has passed through the file and not through the writer's memory.
 */
#include "engine/offsite/started_uploads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "engine/core/file_io.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using Upload = StartedUploads::Upload;
using Part = StartedUploads::Part;

// Builds a record in bucket "photos" with no parts yet; the sizes are 80 MiB and 8 MiB.
Upload upload(const std::string& remote, const std::string& key, const std::string& id) {
  return {remote, "photos", key, id, "qk-" + key, 80 << 20, std::string(64, 'a'), 8 << 20,
          "2026-01-02T03:04:05.000000", {}};
}

// What is kept survives in the file, in part order, one entry per part and
// one upload per object; another remote's or bucket's uploads are apart.
TEST(StartedUploads, KeepsUploadsAndTheirPartsAcrossReaders) {
  testing::TempDir dir;
  StartedUploads writer(dir.path());
  ASSERT_TRUE(writer.begin(upload("off", "2024/a.mov", "u1")).ok());
  ASSERT_TRUE(writer.begin(upload("other", "2024/a.mov", "u2")).ok());
  // Part 3 comes before part 1 and is then sent again with another tag: 3, 1, 3 must read back as
  // 1, 3 with the later tag.
  ASSERT_TRUE(writer.addPart("u1", {3, 8 << 20, std::string(64, '3'), "\"e3\""}).ok());
  ASSERT_TRUE(writer.addPart("u1", {1, 8 << 20, std::string(64, '1'), "\"e1\""}).ok());
  ASSERT_TRUE(writer.addPart("u1", {3, 8 << 20, std::string(64, '3'), "\"e3 again\""}).ok());
  // An id that was never begun is accepted without an error and must leave u1 as it is.
  ASSERT_TRUE(writer.addPart("gone", {1, 1, "x", "y"}).ok());

  const StartedUploads reader(dir.path());
  auto found = reader.find("off", "photos", "2024/a.mov");
  ASSERT_TRUE(found.has_value());
  Upload want = upload("off", "2024/a.mov", "u1");
  want.parts = {{1, 8 << 20, std::string(64, '1'), "\"e1\""},
                {3, 8 << 20, std::string(64, '3'), "\"e3 again\""}};
  EXPECT_EQ(*found, want);
  EXPECT_EQ(reader.of("off", "photos").size(), 1u);
  EXPECT_EQ(reader.of("off", "videos").size(), 0u);

  // A new upload of the same object replaces the old one.
  ASSERT_TRUE(writer.begin(upload("off", "2024/a.mov", "u3")).ok());
  // The reader was made, and had already read, before this change, so it must notice what another
  // object writes.
  EXPECT_EQ(reader.find("off", "photos", "2024/a.mov")->uploadId, "u3");
  ASSERT_TRUE(writer.forget("u3").ok());
  EXPECT_FALSE(reader.find("off", "photos", "2024/a.mov").has_value());
  EXPECT_EQ(reader.of("other", "photos").size(), 1u);

  struct stat st {};
  ASSERT_EQ(::stat(reader.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Parts acknowledged at once on several threads are all kept.
TEST(StartedUploads, PartsAddedAtOnceAreAllKept) {
  testing::TempDir dir;
  StartedUploads kept(dir.path());
  ASSERT_TRUE(kept.begin(upload("off", "k", "u")).ok());
  {
    // Leaving this block joins the threads, so every add has ended before the parts are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        // Thread 0 adds 1, 5, ..., 37 and thread 3 adds 4, 8, ..., 40: ten parts each, none twice.
        for (int n = 1 + t; n <= 40; n += 4) {
          EXPECT_TRUE(kept.addPart("u", {n, 1, std::string(64, 'b'), "\"" + std::to_string(n) + "\""}).ok());
        }
      });
    }
  }
  const auto parts = kept.find("off", "photos", "k")->parts;
  ASSERT_EQ(parts.size(), 40u);
  for (int n = 1; n <= 40; ++n) EXPECT_EQ(parts[n - 1].number, n);
}

// A damaged file keeps nothing: it is named in a warning and replaced by the
// next change.
TEST(StartedUploads, ADamagedFileIsToldAndReplaced) {
  // Text that is not JSON, JSON that is no object, and an object whose member has the wrong type.
  for (const std::string text : {"{not json", "[1, 2]", "{\"uploads\": 3}"}) {
    testing::TempDir dir;
    const std::string path = dir.write(StartedUploads::fileName, text);
    StartedUploads kept(dir.path());
    ::testing::internal::CaptureStderr();
    // Read twice on purpose: only the first read may warn, so the captured text has its single
    // newline at the end.
    EXPECT_TRUE(kept.of("off", "photos").empty()) << text;
    EXPECT_TRUE(kept.of("off", "photos").empty()) << text;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("WARNING " + path + " is damaged (")) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "told once: " << err;
    ASSERT_TRUE(kept.begin(upload("off", "k", "u")).ok()) << text;
    // A new object has to read the file, so the answer cannot come from the memory of kept.
    EXPECT_EQ(StartedUploads(dir.path()).find("off", "photos", "k")->uploadId, "u") << text;
  }
}

}  // namespace
}  // namespace qf
