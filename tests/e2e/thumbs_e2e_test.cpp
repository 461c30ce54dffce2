/*
 * Runs the engine's thumbs command against state directories built by the tests and checks the
 * printed counts, the preview files and a mark kept in the manifest. The main test seeds rows
 * whose photos are readable, unreadable, missing or held only on a drive, then repeats the
 * backfill as the missing one returns. Its runs share one state directory, so each expected count
 * depends on the previews left by the runs before it.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/cli/frame.h"
#include "engine/core/file_io.h"
#include "engine/core/manifest.h"
#include "engine/platform/vips_picture.h"
#include "tests/e2e/e2e.h"

namespace qf::e2e {
namespace {

// Manifest meta key that is set once a pass ends with no file out of reach; a file that merely
// can't have a preview doesn't hold it back.
const char* const kMark = "thumbs_backfilled_v2";

std::string key(char c) { return std::string(64, c); }

// A small grey JPEG made by libvips.
std::string jpegBytes() {
  EXPECT_TRUE(preview::startVips());
  VipsImage* image = nullptr;
  EXPECT_EQ(vips_black(&image, 80, 60, "bands", 3, nullptr), 0);
  void* buffer = nullptr;
  size_t length = 0;
  // libvips allocates the buffer, so the bytes are copied into the string before g_free releases
  // it. The closing nullptr ends the variadic option list.
  EXPECT_EQ(vips_jpegsave_buffer(image, &buffer, &length, nullptr), 0);
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  g_object_unref(image);
  return bytes;
}

testing::ProcessOptions stateEnv(const std::string& state) {
  testing::ProcessOptions opts;
  opts.env["QUIETFRAME_STATE"] = state;
  return opts;
}

TEST(ThumbsCommand, WithoutBackfillIsRefused) {
  testing::TempDir dir;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"thumbs"}, "needs --backfill"},
      {{"thumbs", "--state", dir / "state", "backfill"}, "stray argument \"backfill\""}};
  for (const auto& [args, reason] : cases) {
    auto r = engine(args, dir.path(), stateEnv(dir / "state"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, cli::refusalLine("thumbs", reason) + "\n");
  }
  EXPECT_FALSE(fileio::exists(dir / "state"));  // nothing was opened or created
}

TEST(ThumbsCommand, BackfillWritesMissingPreviewsAndCounts) {
  testing::TempDir dir;
  const std::string state = dir / "state";
  const std::string archive = dir / "archive";
  const std::string drive = dir / "drive";
  const std::string jpeg = jpegBytes();
  dir.write("state/config.json", "{\"archive\": \"" + archive + "\", \"mirrors\": [{\"id\": \"d1\", \"path\": \"" +
                                     drive + "\"}]}");
  {
    // The block closes this manifest handle before the engine opens the same database.
    auto opened = Manifest::open(state + "/manifest.db");
    ASSERT_TRUE(opened.ok());
    auto& m = *opened.value();
    struct Row {
      char k;
      std::string name;
      std::optional<std::string> bytes;  // the archive file, when present
    };
    // One row for each outcome: a has a picture in the archive, b a file that can't be decoded, c
    // no file anywhere, and d only the drive copy recorded below.
    for (const Row& row : {Row{'a', "photo.jpg", jpeg}, Row{'b', "notes.jpg", std::string("not a picture")},
                           Row{'c', "gone.jpg", std::nullopt}, Row{'d', "evicted.jpg", std::nullopt}}) {
      Manifest::ImportRecord rec;
      rec.quickKey = key(row.k);
      rec.sha256 = std::string(64, 'f');
      rec.size = static_cast<int64_t>(jpeg.size());
      rec.srcName = row.name;
      rec.destPath = archive + "/2024/2024-05-01/" + row.name;
      rec.importedAt = "2024-05-01T10:00:00.000000";
      if (row.bytes) dir.write("archive/2024/2024-05-01/" + row.name, *row.bytes);
      ASSERT_TRUE(m.recordImport(rec).ok());
    }
    // The evicted file's verified copy on the connected drive.
    const std::string copy = dir.write("drive/2024/2024-05-01/evicted.jpg", jpeg);
    ASSERT_TRUE(m.recordCopy({key('d'), "d1", copy, std::nullopt, static_cast<int64_t>(jpeg.size()),
                              "2024-05-02T10:00:00.000000"})
                    .ok());
  }
  auto markOf = [&] {
    auto m = Manifest::open(state + "/manifest.db");
    return m.ok() ? m.value()->metaGet(kMark) : std::nullopt;
  };
  // Previews sit in a folder named by the key's first two characters; the test keys repeat one
  // character, so 'a' gives thumbs/aa/ followed by 64 a's and .jpg.
  auto preview = [&](char k) { return state + "/thumbs/" + std::string(2, k) + "/" + key(k) + ".jpg"; };

  // The drive, a folder beside the archive, is one by the user's word.
  auto r = engine({"trust-drive", "--id", "d1"}, dir.path(), stateEnv(state));
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  r = engine({"thumbs", "--backfill"}, dir.path(), stateEnv(state));
  EXPECT_EQ(r.status, 0) << r.err;
  // Written are a and d, the latter from the drive copy; b has no preview and c is unreachable.
  EXPECT_EQ(r.out, "thumbnails: 2 written, 1 without a preview, 1 on no connected drive\n");
  EXPECT_EQ(r.err, "");
  for (char k : {'a', 'd'}) {
    auto bytes = fileio::readFile(preview(k));
    ASSERT_TRUE(bytes.has_value()) << k;
    // FF D8 is the marker that starts a JPEG.
    EXPECT_EQ(bytes->substr(0, 2), "\xFF\xD8") << k;
  }
  EXPECT_FALSE(fileio::exists(preview('b')));
  EXPECT_EQ(markOf(), std::nullopt);  // one file was on no connected drive

  // The lost file is back: nothing is unreachable, so the pass is recorded.
  dir.write("archive/2024/2024-05-01/gone.jpg", jpeg);
  // The state directory comes from --state this time, with no environment variable set.
  r = engine({"thumbs", "--state", state, "--backfill"}, dir / "elsewhere");
  // Only c is new. The previews of a and d exist and are not counted again, while b is tried and
  // counted on each pass.
  EXPECT_EQ(r.out, "thumbnails: 1 written, 1 without a preview, 0 on no connected drive\n");
  EXPECT_TRUE(markOf().has_value());

  // Everything that can have a preview has one.
  r = engine({"thumbs", "--backfill"}, dir.path(), stateEnv(state));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "thumbnails: 0 written, 1 without a preview, 0 on no connected drive\n");
}

TEST(ThumbsCommand, EmptyLibraryRecordsThePass) {
  testing::TempDir dir;
  dir.write("state/config.json", "{\"archive\": \"" + dir / "archive" + "\"}");
  auto r = engine({"thumbs", "--backfill"}, dir.path(), stateEnv(dir / "state"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "thumbnails: 0 written, 0 without a preview, 0 on no connected drive\n");
  auto m = Manifest::open(dir / "state/manifest.db");
  ASSERT_TRUE(m.ok());
  // With no rows nothing is unreachable, so even an empty pass sets the mark.
  EXPECT_TRUE(m.value()->metaGet(kMark).has_value());
}

}  // namespace
}  // namespace qf::e2e
