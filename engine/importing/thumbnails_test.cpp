/*
 * Checks the preview files kept for photo keys: where they lie, when they are written, and how a
 * backfill over the manifest fills in those that are absent. A fake preview maker stands in for
 * the real one, so the tests see which sources were asked for and can make chosen ones fail. The
 * backfill tests put rows in a manifest, take a World from the config and that manifest, and run
 * the backfill with both. They then compare its three counts, the files on disk and the meta mark,
 * which is set only when no file was unreachable.
 */
#include "engine/core/manifest_sql.h"
#include "engine/importing/thumbnails.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trusted_drives.h"

namespace qf {
namespace {

// Writes "preview of <source>" as the picture, except for sources it is told
// to refuse; remembers every call.
class FakePreviewMaker final : public PreviewMaker {
 public:
  bool write(const std::string& source, const std::string& jpegDest) override {
    // Recorded before the refusal test, so a refused source still counts as a call;
    // FailedPictureLeavesNothing relies on this to reach two calls.
    calls.push_back({source, jpegDest});
    if (refuse.count(source)) return false;
    // The text names the source, so a test can tell from the preview which call wrote it. The file
    // is replaced without creating a folder here, so the folder of the key must be there already.
    return fileio::replaceFile(jpegDest, "preview of " + source).ok();
  }

  struct Call {
    std::string source;
    std::string dest;
  };
  std::vector<Call> calls;
  // Matched against the whole source path, exactly as it is passed to write.
  std::set<std::string> refuse;
};

// A well-formed key is 64 lower-case hexadecimal characters, so pass only 0-9 or a-f when the test
// needs a preview file.
std::string key(char c) { return std::string(64, c); }

TEST(ThumbnailsPaths, LayoutIsTwoCharacterFolderThenKey) {
  // 2 + 62 characters make the full 64; the folder takes the first two, while the file name keeps
  // the whole key.
  const std::string k = "ab" + std::string(62, '0');
  EXPECT_EQ(Thumbnails::directory("/state"), "/state/thumbs");
  EXPECT_EQ(Thumbnails::path("/state", k), "/state/thumbs/ab/" + k + ".jpg");
}

TEST(ThumbnailsPaths, MalformedKeysNameNoFileAndWriteNothing) {
  testing::TempDir state;
  // A real source file, so that a refusal can only come from the key.
  const std::string source = state.write("photo.jpg", "bytes");
  const std::vector<std::string> bad = {
      "",
      std::string(63, 'a'),
      std::string(65, 'a'),
      std::string(64, 'A'),              // upper case
      std::string(63, 'a') + "g",        // not hexadecimal
      "../" + std::string(61, 'a'),      // climbs out of the folder
      std::string(62, 'a') + "/x",       // a path separator
  };
  for (const auto& k : bad) {
    // A new maker for each key, so the check for no calls speaks of this key alone.
    FakePreviewMaker maker;
    EXPECT_EQ(Thumbnails::path(state.path(), k), std::nullopt) << k;
    EXPECT_EQ(Thumbnails::existing(state.path(), k), std::nullopt) << k;
    EXPECT_FALSE(Thumbnails::write(source, k, state.path(), maker)) << k;
    EXPECT_TRUE(maker.calls.empty()) << k;
  }
  // Not even the common folder may be created on behalf of a malformed key.
  EXPECT_FALSE(fileio::exists(Thumbnails::directory(state.path())));
}

TEST(ThumbnailsWrite, MakesPreviewOnceThenLeavesItAlone) {
  testing::TempDir state;
  const std::string k = key('c');
  const std::string dest = *Thumbnails::path(state.path(), k);
  FakePreviewMaker maker;

  EXPECT_EQ(Thumbnails::existing(state.path(), k), std::nullopt);
  // The fake never opens its source, so an invented path is enough here.
  EXPECT_TRUE(Thumbnails::write("/src/one.jpg", k, state.path(), maker));
  ASSERT_EQ(maker.calls.size(), 1u);
  EXPECT_EQ(maker.calls[0].dest, dest);  // the key's folder was created for it
  EXPECT_EQ(Thumbnails::existing(state.path(), k), dest);

  // An existing preview is neither rewritten nor is the source read again.
  EXPECT_TRUE(Thumbnails::write("/src/other.jpg", k, state.path(), maker));
  EXPECT_EQ(maker.calls.size(), 1u);
  // Still names one.jpg; a second write would have left "preview of /src/other.jpg".
  EXPECT_EQ(fileio::readFile(dest), "preview of /src/one.jpg");
}

TEST(ThumbnailsWrite, FailedPictureLeavesNothing) {
  testing::TempDir state;
  const std::string k = key('d');
  FakePreviewMaker maker;
  maker.refuse = {"/src/broken.mov"};
  EXPECT_FALSE(Thumbnails::write("/src/broken.mov", k, state.path(), maker));
  EXPECT_EQ(Thumbnails::existing(state.path(), k), std::nullopt);
  // The next attempt tries again.
  EXPECT_TRUE(Thumbnails::write("/src/fixed.mov", k, state.path(), maker));
  // Both attempts reached the maker: the refused one left nothing behind that would pass for a
  // finished preview.
  EXPECT_EQ(maker.calls.size(), 2u);
}

class ThumbnailsBackfill : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Manifest::open(state / "manifest.db");
    ASSERT_TRUE(opened.ok());
    manifest = std::move(opened).value();
  }

  // A "files" row whose archive file exists when `bytes` is given.
  std::string addFile(const std::string& k, const std::string& name,
                      std::optional<std::string> bytes) {
    // The path goes into the row even when no file is written, which is how a test describes a
    // photo that has left the archive.
    const std::string dest = archive / name;
    if (bytes) archive.write(name, *bytes);
    Manifest::ImportRecord rec;
    rec.quickKey = k;
    rec.sha256 = std::string(64, 'f');
    // Without bytes the row claims 5, the length of the "abcde" and "12345" that tests later
    // supply as the same photo.
    rec.size = bytes ? static_cast<int64_t>(bytes->size()) : 5;
    rec.srcName = name;
    rec.destPath = dest;
    rec.importedAt = "2024-05-01T10:00:00.000000";
    // EXPECT and not ASSERT: the fatal form returns without a value, which does not compile in a
    // function that returns a string.
    EXPECT_TRUE(manifest->recordImport(rec).ok());
    return dest;
  }

  std::optional<std::string> mark() const {
    return manifest->metaGet(std::string(Thumbnails::backfillMark));
  }

  testing::TempDir state;
  testing::TempDir archive;
  testing::TempDir drive;
  // Declared after the folders and so destroyed before them: the folder that holds the database
  // outlives the manifest.
  std::unique_ptr<Manifest> manifest;
  FakePreviewMaker maker;
};

TEST_F(ThumbnailsBackfill, CountsEachKindAndSetsMarkOnlyWhenAllReachable) {
  Config config(archive.path());
  config.mirrors = {MirrorSpec{"drive", drive.path(), std::nullopt}};

  const std::string plain = addFile(key('1'), "plain.jpg", "12345");
  addFile(key('2'), "has_preview.jpg", "12345");
  ASSERT_TRUE(Thumbnails::write("/elsewhere.jpg", key('2'), state.path(), maker));
  // Forgets the call that prepared the preview of key 2, so the sources compared below come from
  // the backfill alone.
  maker.calls.clear();
  // Evicted from the archive, verified copy of the right size on the drive.
  addFile(key('3'), "evicted.jpg", std::nullopt);
  const std::string onDrive = drive.write("2024/evicted.jpg", "abcde");
  testing::trustDrives(config, state.path());
  ASSERT_TRUE(manifest->recordCopy({key('3'), "drive", onDrive, std::nullopt, 5,
                                    "2024-05-02T10:00:00.000000"}).ok());
  // Gone everywhere.
  addFile(key('4'), "lost.jpg", std::nullopt);
  // Bytes found, but no picture in them.
  const std::string broken = addFile(key('5'), "broken.jpg", "xxxxx");
  maker.refuse = {broken};
  // A size that is not a number still gets its preview from the archive file.
  const std::string oddSize = addFile(key('6'), "odd_size.jpg", "12345");
  // Set by SQL because ImportRecord takes the size as a number only.
  ASSERT_TRUE(ManifestSql::run(*manifest, "UPDATE files SET size='n/a' WHERE quick_key=?", {key('6')}).ok());
  // Not in the archive at all: not walked.
  addFile(key('7'), "no_dest.jpg", "12345");
  ASSERT_TRUE(ManifestSql::run(*manifest, "UPDATE files SET dest_path=NULL WHERE quick_key=?", {key('7')}).ok());
  // A damaged key names no preview file.
  addFile("NOT-A-KEY", "bad_key.jpg", "12345");

  const World world = World::take(config, manifest.get());
  auto r = Thumbnails::backfill(*manifest, world, state.path(), maker);
  // Written: 1, 3 and 6. Unreadable: 5, refused by the maker, and the damaged key. Unreachable: 4.
  // Key 2 has its preview and key 7 has no archive path, so neither is in a count.
  EXPECT_EQ(r, (Thumbnails::BackfillResult{.written = 3, .unreadable = 2, .unreachable = 1}));
  std::set<std::string> sources;
  for (const auto& c : maker.calls) sources.insert(c.source);
  // The damaged key is absent: it counts as unreadable without the maker being asked. For key 3
  // the source is the copy on the drive, not the archive path.
  EXPECT_EQ(sources, (std::set<std::string>{plain, onDrive, broken, oddSize}));
  for (char c : {'1', '3', '6'}) EXPECT_TRUE(Thumbnails::existing(state.path(), key(c))) << c;
  EXPECT_FALSE(Thumbnails::existing(state.path(), key('5')));
  // One unreachable file is enough to withhold the mark.
  EXPECT_EQ(mark(), std::nullopt);

  // The lost file turns up again: nothing is unreachable, so the mark is set
  // even though one file still gives no preview.
  archive.write("lost.jpg", "12345");
  maker.calls.clear();
  r = Thumbnails::backfill(*manifest, world, state.path(), maker);
  // Only key 4 is new. Keys 1, 3 and 6 now have previews and drop out, while 5 and the damaged key
  // are tried and counted again. The World is the one taken before the file came back, so its
  // return has to be noticed without a new one.
  EXPECT_EQ(r, (Thumbnails::BackfillResult{.written = 1, .unreadable = 2, .unreachable = 0}));
  ASSERT_TRUE(mark().has_value());
  EXPECT_TRUE(localtime::parseIsoTimestamp(*mark()).has_value()) << *mark();
}

TEST_F(ThumbnailsBackfill, DriveNotConnectedCountsUnreachable) {
  Config config(archive.path());
  // This folder is never created, so the copy recorded below has a row but no file that can be
  // read.
  config.mirrors = {MirrorSpec{"drive", drive / "unplugged", std::nullopt}};
  addFile(key('3'), "evicted.jpg", std::nullopt);
  ASSERT_TRUE(manifest->recordCopy({key('3'), "drive", drive / "unplugged/evicted.jpg",
                                    std::nullopt, 5, "2024-05-02T10:00:00.000000"}).ok());
  const World world = World::take(config, manifest.get());
  auto r = Thumbnails::backfill(*manifest, world, state.path(), maker);
  // A recorded copy that cannot be reached counts as unreachable, not unreadable, and the maker is
  // not called for it.
  EXPECT_EQ(r, (Thumbnails::BackfillResult{.written = 0, .unreadable = 0, .unreachable = 1}));
  EXPECT_TRUE(maker.calls.empty());
  EXPECT_EQ(mark(), std::nullopt);
}

TEST_F(ThumbnailsBackfill, NothingToDoStillSetsMark) {
  Config config(archive.path());
  const World world = World::take(config, manifest.get());
  auto r = Thumbnails::backfill(*manifest, world, state.path(), maker);
  // No rows give all zeros; with nothing unreachable the condition for the mark holds.
  EXPECT_EQ(r, Thumbnails::BackfillResult{});
  EXPECT_TRUE(mark().has_value());
}

}  // namespace
}  // namespace qf
