/*
 * Runs album placement against a fake cloud service whose request log and failures the tests
 * control. The Uploaded bed first syncs its files, so each test starts with verified cloud copies
 * and an empty log, then checks the returned counts, the requests sent and what the manifest
 * recorded.
 */
#include "engine/core/manifest_sql.h"
#include "engine/offsite/cloud_albums.h"

#include <gtest/gtest.h>

#include "engine/offsite/cloud_upload.h"
#include "tests/support/cloud_test_bed.h"

namespace qf {
namespace {

// Files uploaded through the fake: "own" items and one merged item.
struct Uploaded : testing::CloudTestBed {
  std::vector<std::string> own;
  std::string merged;
  explicit Uploaded(int n) {
    for (int i = 0; i < n; ++i) own.push_back(addFile(std::to_string(i), "P" + std::to_string(i)));
    merged = addFile("m", "M");
    // Must come before the sync: the service already holding "M" is what makes that upload a
    // merged item. It still counts as uploaded, hence n + 1.
    api.library.insert("M");
    std::ostringstream warn;
    EXPECT_EQ(CloudSync::sync(*manifest, *client, {}, warn).uploaded, n + 1);
    // Drops the sync's own requests, so the tests see only those of album placement.
    api.log.clear();
  }
  std::optional<std::string> albumOf(const std::string& key) {
    // at() throws for a key without a row, so a wrong key cannot pass for a file without an album.
    return ManifestSql::rows(*manifest, "SELECT album FROM files WHERE quick_key=?", {key}).at(0).at(0);
  }
};

TEST(CloudAlbums, PlacesOwnItemsInChunksAndCountsTheRest) {
  Uploaded bed(120);
  std::vector<std::string> keys = bed.own;
  keys.push_back(bed.merged);
  keys.push_back("kunknown");
  const auto r = CloudSync::addToAlbum(*bed.manifest, *bed.client, "Best", keys, true);
  EXPECT_EQ(r.added, 120);
  EXPECT_EQ(r.notOurs, 1);
  EXPECT_EQ(r.notUploaded, 1);
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.placed, bed.own);
  std::vector<size_t> chunks;
  for (const auto& q : bed.api.requests(":batchAddMediaItems")) {
    chunks.push_back(json::parse(q.body)["mediaItemIds"].size());
  }
  EXPECT_EQ(chunks, (std::vector<size_t>{50, 50, 20}));
  EXPECT_EQ(bed.albumOf(bed.own[0]), "Best");
  EXPECT_EQ(bed.albumOf(bed.merged), std::nullopt);
}

TEST(CloudAlbums, OnlyAcceptedChunksRecordTheirAlbum) {
  Uploaded bed(2);
  bed.api.fail["batchAdd"] = 403;
  const auto r = CloudSync::addToAlbum(*bed.manifest, *bed.client, "Best", bed.own, true);
  EXPECT_EQ(r.errors, 2);
  EXPECT_EQ(r.placed, bed.own);
  EXPECT_EQ(bed.albumOf(bed.own[0]), std::nullopt);
  bed.api.log.clear();
  // A merged item alone leaves nothing to send, so not even the album is looked up and the log
  // stays empty.
  EXPECT_EQ(CloudSync::addToAlbum(*bed.manifest, *bed.client, "Best", {bed.merged}, true),
            (CloudSync::AlbumResult{0, 0, 1, 0, {}}));
  EXPECT_TRUE(bed.api.log.empty());
}

TEST(CloudAlbums, TagAlbumsPlaceEachFileOnceAndRetryAfterErrors) {
  Uploaded bed(2);
  auto run = [&](const std::string& sql, Manifest::Params p) {
    ASSERT_TRUE(ManifestSql::run(*bed.manifest, sql, p).ok()) << sql;
  };
  const std::string tag = "INSERT INTO library_tags (quick_key, tag, added_at) VALUES (?, ?, 'now')";
  run(tag, {bed.own[0], "beach"});
  run(tag, {bed.own[0], "sea"});
  run(tag, {bed.own[1], "Beach"});
  run(tag, {bed.merged, "beach"});
  // The link's tag differs in case from both stored spellings, beach and Beach, and has to match
  // them all the same.
  run("INSERT INTO tag_albums (tag, album) VALUES ('BEACH', 'Holiday'), ('sea', 'Holiday')", {});
  // The deleted file appears in none of the counts below, although its tag is linked.
  run("INSERT INTO library_marks (quick_key, deleted_at) VALUES (?, 'now')", {bed.own[1]});

  bed.api.fail["batchAdd"] = 500;
  EXPECT_EQ(CloudSync::applyTagAlbums(*bed.manifest, *bed.client),
            (CloudSync::TagAlbumResult{0, 1, 2}));  // both links tried own[0]; merged skipped
  bed.api.fail.clear();
  // Adds 1, not 2: the beach link places own[0] and marks it for Holiday, so the sea link finds
  // nothing left. The merged file was marked in the failed run and is not skipped again.
  EXPECT_EQ(CloudSync::applyTagAlbums(*bed.manifest, *bed.client),
            (CloudSync::TagAlbumResult{1, 0, 0}));
  EXPECT_EQ(CloudSync::applyTagAlbums(*bed.manifest, *bed.client), CloudSync::TagAlbumResult{});
  EXPECT_EQ(ManifestSql::rows(*bed.manifest, "SELECT quick_key FROM tag_album_done WHERE album='Holiday' "
                                    "ORDER BY quick_key"),
            (std::vector<Manifest::Row>{{bed.own[0]}, {bed.merged}}));
}

}  // namespace
}  // namespace qf
