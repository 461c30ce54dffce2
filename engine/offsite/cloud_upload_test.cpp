/*
 * Runs CloudSync::sync against a fake Photos service inside a test bed that also supplies the
 * manifest, the client and an archive folder. A typical test queues files with addFile, sets
 * failures through `bed.api.fail`, runs a pass and compares the returned Result with what the
 * manifest kept and with the requests the service logged. Passes within one test share the
 * manifest, so what a later pass should send depends on what the earlier one left pending. The
 * last test checks expandAlbum on its own, without a bed.
 */
#include "engine/offsite/cloud_upload.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "engine/platform/process_table.h"
#include "tests/support/cloud_test_bed.h"

namespace qf {
namespace {

using CloudSync::Result;

TEST(CloudSync, UploadsInBatchesOf50WithTheWorkerWindow) {
  testing::CloudTestBed bed;
  // The delay keeps uploads open long enough to overlap. If they finished at once, the check on
  // maxInFlight would say little about the window.
  bed.api.uploadDelay = std::chrono::milliseconds(2);
  for (int i = 0; i < 120; ++i) bed.addFile(std::to_string(i), "photo " + std::to_string(i));
  // A file whose bytes the library already holds takes the merged path: its copy gets the
  // "gphotos-merged:" prefix further down, yet it still counts as uploaded, so the total stays 120
  // and not 119.
  bed.api.library.insert("photo 7");  // already in the user's library
  int calls = 0;
  CloudSync::SyncOptions o;
  o.workers = 4;
  o.progress = [&](int64_t done, int64_t total) {
    ++calls;
    // The callback runs on the sync's own flow, so a plain counter is enough, and `done` has to
    // rise by exactly one per call.
    EXPECT_EQ(done, calls);
    EXPECT_EQ(total, 120);
  };
  std::ostringstream warn;
  // The fields left out take their defaults, so this comparison also demands that nothing was held
  // elsewhere and that no failure was reported.
  EXPECT_EQ(CloudSync::sync(*bed.manifest, *bed.client, o, warn), (Result{120, 0, 0}));
  EXPECT_EQ(calls, 120);
  EXPECT_LE(bed.api.maxInFlight, 4);
  std::vector<size_t> batches;
  for (const auto& r : bed.api.requests(":batchCreate")) {
    batches.push_back(json::parse(r.body)["newMediaItems"].size());
  }
  // One create request goes out per batch: 120 files at 50 per batch give 50, 50 and the remaining
  // 20.
  EXPECT_EQ(batches, (std::vector<size_t>{50, 50, 20}));
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with this
  // prefix".
  EXPECT_EQ(bed.copyPath("k7").value().rfind("gphotos-merged:", 0), 0u);
  EXPECT_EQ(bed.copyPath("k8").value().rfind("gphotos:", 0), 0u);
  EXPECT_TRUE(bed.manifest->metaGet("cloud_last_sync"));
  // Nothing is pending any more: a second pass makes no request.
  bed.api.log.clear();
  EXPECT_EQ(CloudSync::sync(*bed.manifest, *bed.client, o, warn), Result{});
  EXPECT_TRUE(bed.api.log.empty());
}

TEST(CloudSync, AFailedLookupRecordsNothing) {
  testing::CloudTestBed bed;
  bed.addFile("a", "A");
  bed.addFile("b", "B");
  // Uploads and creation go through here and the lookup alone fails. Both items therefore count as
  // errors, get no copy and stay pending, and with nothing uploaded the last-sync time is not
  // stored.
  bed.api.fail["batchGet"] = 503;
  std::ostringstream warn;
  EXPECT_EQ(CloudSync::sync(*bed.manifest, *bed.client, {}, warn),
            (Result{0, 2, 0, 0,
                    UploadFailure{UploadFailure::Kind::service,
                                  "the new items could not be looked up again, will retry"}}));
  EXPECT_EQ(bed.copyPath("ka"), std::nullopt);
  EXPECT_FALSE(bed.manifest->metaGet("cloud_last_sync"));
}

TEST(CloudSync, ARefusedAlbumDeliversToTheLibraryAndIsMadeAgainNextTime) {
  testing::CloudTestBed bed;
  bed.addFile("a", "A", "2024-01-01", "", "Trip");
  bed.addFile("b", "B", "2024-01-01", "", "Trip");
  // ensureAlbum hands out a cached id without asking the service, so a stale id is noticed only
  // when the items are created.
  ASSERT_TRUE(bed.manifest->metaSet("gphotos_album_id_Trip", "deleted-by-the-user").ok());
  std::ostringstream warn;
  CloudSync::SyncOptions o;
  // Takes just the first of the two Trip rows, which leaves the second one for the pass that has
  // to make the album again.
  o.limit = 1;
  EXPECT_EQ(CloudSync::sync(*bed.manifest, *bed.client, o, warn), (Result{1, 0, 0}));
  EXPECT_EQ(warn.str(),
            "WARNING album 'Trip' refused the upload — delivered to the library; the album is "
            "made again next sync\n");
  EXPECT_FALSE(bed.manifest->metaGet("gphotos_album_id_Trip"));
  // The next sync makes a new album of that title and uploads into it.
  EXPECT_EQ(CloudSync::sync(*bed.manifest, *bed.client, o, warn), (Result{1, 0, 0}));
  auto id = bed.manifest->metaGet("gphotos_album_id_Trip");
  ASSERT_TRUE(id);
  EXPECT_EQ(bed.api.albumTitles[*id], "Trip");
  // The album holds the second file alone: the first was delivered to the library and already has
  // its copy, so it is not sent again.
  EXPECT_EQ(bed.api.albums[*id].size(), 1u);
}

TEST(CloudSync, TheBreakerSkipsTheRestOfAGroupOnly) {
  testing::CloudTestBed bed;
  // The files without an album form batches of 50 and 10; the Zoo file is a group of its own with
  // a batch of 1.
  for (int i = 0; i < 60; ++i) bed.addFile("p" + std::to_string(i), "P" + std::to_string(i));
  bed.addFile("z", "Z", "2024-01-01", "", "Zoo");
  std::ostringstream warn;
  // Failed uploads never reach recording: every batch is tried.
  bed.api.fail = {{"upload", 500}};
  // 50 + 10 + 1 errors, so no batch was passed over.
  EXPECT_EQ(CloudSync::sync(*bed.manifest, *bed.client, {}, warn).errors, 61);
  EXPECT_TRUE(bed.api.requests(":batchCreate").empty());
  // Failed lookups: the first batch records nothing with 50 errors, so the
  // group's second batch is skipped; the Zoo group still gets its batch.
  bed.api.fail = {{"batchGet", 500}};
  bed.api.log.clear();
  // 50 from the first batch plus 1 from Zoo. The 10 files of the skipped batch are not counted as
  // errors.
  EXPECT_EQ(CloudSync::sync(*bed.manifest, *bed.client, {}, warn).errors, 51);
  EXPECT_EQ(bed.api.requests(":batchCreate").size(), 2u);
}

TEST(CloudSync, SelectionHonoursKeysLimitAndMissingBytes) {
  testing::CloudTestBed bed;
  bed.addFile("a", "A");
  bed.addFile("b", "B");
  const std::string gone = bed.addFile("c", "C");
  ::unlink((bed.dir / "archive/2024-01-01/IMG_c.JPG").c_str());
  std::ostringstream warn;
  CloudSync::SyncOptions o;
  // An empty set differs from no set: it selects no row at all, although three files are pending.
  o.onlyKeys = std::set<std::string>{};
  EXPECT_EQ(CloudSync::sync(*bed.manifest, *bed.client, o, warn), Result{});
  o.onlyKeys = std::set<std::string>{"ka", gone};
  // "ka" is uploaded, while the file whose bytes were deleted counts as skipped, not as an error.
  // File b is not selected and stays pending.
  EXPECT_EQ(CloudSync::sync(*bed.manifest, *bed.client, o, warn), (Result{1, 0, 1}));
  o.onlyKeys.reset();
  // With the key filter gone there are still pending rows, so the empty result comes from the
  // limit of 0.
  o.limit = 0;
  EXPECT_EQ(CloudSync::sync(*bed.manifest, *bed.client, o, warn), Result{});
}

TEST(CloudSync, FailedUploadsAreCountedNamedAndKeptUntilAPassGoesThrough) {
  struct Case {
    long status;
    UploadFailure failure;
  };
  for (const Case& c : {Case{429, {UploadFailure::Kind::rateLimited, "rate limited, will retry"}},
                        Case{503, {UploadFailure::Kind::service,
                                   "HTTP 503 from the service, will retry"}},
                        Case{0, {UploadFailure::Kind::unreachable,
                                 "no answer from the service (connection refused), will retry"}}}) {
    // A new bed for each case keeps the failure stored by one case out of the next.
    testing::CloudTestBed bed;
    for (int i = 0; i < 3; ++i) bed.addFile(std::to_string(i), "P" + std::to_string(i));
    bed.api.fail["upload"] = c.status;
    std::ostringstream warn;
    EXPECT_EQ(CloudSync::sync(*bed.manifest, *bed.client, {}, warn), (Result{0, 3, 0, 0, c.failure}));
    EXPECT_EQ(UploadFailures::last(*bed.manifest, "gphotos"), c.failure);
    bed.api.fail.clear();
    // The failed files stayed pending, so the same three go out now, and this error-free pass
    // clears the stored failure.
    EXPECT_EQ(CloudSync::sync(*bed.manifest, *bed.client, {}, warn), (Result{3, 0, 0}));
    EXPECT_EQ(UploadFailures::last(*bed.manifest, "gphotos"), std::nullopt);
  }
}

TEST(CloudSync, ARefusedSignInStopsThePassAfterOneRefresh) {
  testing::CloudTestBed bed;
  for (int i = 0; i < 120; ++i) bed.addFile(std::to_string(i), "P" + std::to_string(i));
  bed.api.rejected = {"stored"};  // the grant was withdrawn
  bed.api.fail["token"] = 400;
  bed.api.failBody["token"] = R"({"error":"invalid_grant"})";
  // Kept to show later that a refused sign-in leaves the token file unchanged.
  const std::string token = fileio::readFile(GoogleToken::path(bed.dir.path())).value();
  std::ostringstream warn;
  CloudSync::SyncOptions o;
  o.workers = 4;
  const Result r = CloudSync::sync(*bed.manifest, *bed.client, o, warn);
  const UploadFailure refused{UploadFailure::Kind::signIn,
                              "needs signing in again (Google refused the sign-in: invalid_grant)"};
  EXPECT_EQ(r.failure, refused);
  EXPECT_EQ(r.uploaded, 0);
  // With 4 workers at most 4 of the 120 uploads can have begun before the refusal. The exact
  // number depends on thread timing, hence bounds and not equalities.
  EXPECT_LE(r.errors, 4);  // only the uploads already in flight
  // Several workers can meet the refusal together, yet the token endpoint must be asked just once.
  EXPECT_EQ(bed.api.requests("/token").size(), 1u);
  EXPECT_LE(bed.api.requests("/uploads").size(), 4u);
  EXPECT_TRUE(bed.api.requests(":batchCreate").empty());
  EXPECT_EQ(UploadFailures::last(*bed.manifest, "gphotos"), refused);
  EXPECT_EQ(fileio::readFile(GoogleToken::path(bed.dir.path())), token);
  // A pass that stops early still has to drop the claims of its batch.
  EXPECT_TRUE(bed.manifest->uploadClaims("gphotos").empty());

  // The next pass (a client of its own) asks the token endpoint once before
  // it sends anything.
  auto next = [&] {
    bed.api.log.clear();
    // The new client shares the manifest and the token folder with the first one but no in-memory
    // state, so the refusal must be picked up from the stored failure.
    auto client = CloudClient::create(bed.dir.path(), testing::FakePhotosApi::base,
                                      testing::FakePhotosApi::tokenURL, bed.api.send());
    return CloudSync::sync(*bed.manifest, *client.value(), o, warn);
  };
  // No upload begins, so there are no errors to count even though `failure` is set.
  EXPECT_EQ(next(), (Result{0, 0, 0, 0, refused}));
  EXPECT_EQ(bed.api.log.size(), 1u);
  // Signed in again (here: the endpoint takes the grant again): the pass
  // sends everything and forgets the refusal.
  bed.api.fail.clear();
  EXPECT_EQ(next().uploaded, 120);
  EXPECT_EQ(UploadFailures::last(*bed.manifest, "gphotos"), std::nullopt);
}

TEST(CloudSync, AFileAnotherPassIsSendingIsLeftToIt) {
  testing::CloudTestBed bed;
  const std::string a = bed.addFile("a", "A");
  bed.addFile("b", "B");
  // The parent process is certain to be a different one from this test and is still running, so
  // its claim belongs to another live owner.
  const std::string alive = platform::ProcessTable::identity(::getppid()).value();
  ASSERT_TRUE(bed.manifest
                  ->claimUploads("gphotos", {a}, alive, localtime::isoTimestamp(now()),
                                 [](const Manifest::UploadClaim&) { return false; })
                  .ok());
  std::ostringstream warn;
  // The fourth value is heldElsewhere: file a is neither an error nor skipped, and b goes out as
  // usual.
  EXPECT_EQ(CloudSync::sync(*bed.manifest, *bed.client, {}, warn), (Result{1, 0, 0, 1}));
  EXPECT_EQ(bed.copyPath(a), std::nullopt);
  EXPECT_EQ(bed.api.requests("/uploads").size(), 1u);
  // The pass removed its own claim on b and left the other owner's claim on a in place.
  ASSERT_EQ(bed.manifest->uploadClaims("gphotos").size(), 1u);
  EXPECT_EQ(bed.manifest->uploadClaims("gphotos")[0].owner, alive);
}

TEST(CloudSync, ExpandAlbumReplacesEveryDatePlaceholder) {
  // One second before midnight, so rounding up or a shift to a later zone would show as
  // 2025-07-01.
  const Date lateEvening = *localtime::parseIsoTimestamp("2025-06-30T23:59:59");
  EXPECT_EQ(CloudSync::expandAlbum("Trip {date} {date}", lateEvening), "Trip 2025-06-30 2025-06-30");
  EXPECT_EQ(CloudSync::expandAlbum("Alps", lateEvening), "Alps");
}

}  // namespace
}  // namespace qf
