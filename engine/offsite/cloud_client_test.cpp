/*
 * Drives the client against the test bed's api and checks both the returned values and the logged
 * requests. Failures are staged by setting fields of that api: rejected tokens, a status for one
 * operation, or another host for resumable uploads. The log grows over a test, so tests that count
 * requests either clear it in between or count on from the earlier total.
 */
#include "engine/offsite/cloud_client.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "tests/support/cloud_test_bed.h"

namespace qf {
namespace {

std::string headerOf(const CloudHttp::Request& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "<none>";
}

// A file of `size` zero bytes (sparse).
void sizedFile(const std::string& path, int64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A fatal assertion leaves only this helper, not the calling test, which goes on with its next
  // line.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(CloudClient, ConstructionNeedsARefreshToken) {
  testing::TempDir dir;
  testing::FakePhotosApi api;
  // The file is valid JSON and has an access token, so only the missing refresh token can make the
  // creation fail.
  dir.write("gphotos_token.json", R"({"access_token":"a"})");
  auto c = CloudClient::create(dir.path(), api.base, api.tokenURL, api.send());
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().describe(),
            "notAuthorized: " + GoogleToken::path(dir.path()) + " holds no refresh token");
}

TEST(CloudClient, ARequestRefusedWith401GoesOnceMoreWithARenewedToken) {
  testing::CloudTestBed bed;
  const std::string file = bed.dir / "f.bin";
  sizedFile(file, 10);
  bed.api.rejected = {"stored"};  // revoked early on the server, fresh here
  auto token = bed.client->uploadBytes(file, 10);
  ASSERT_TRUE(token.ok());
  const auto uploads = bed.api.requests("/uploads");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(headerOf(uploads[0], "Authorization"), "Bearer stored");
  EXPECT_EQ(headerOf(uploads[1], "Authorization"), "Bearer fresh");
  // One refresh serves both tries: the refused upload and its repetition.
  EXPECT_EQ(bed.api.requests("/token").size(), 1u);
  // The renewed token refused as well: the answer stands, no more refreshes.
  bed.api.rejected.insert("fresh");
  auto refused = bed.client->uploadBytes(file, 10);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), CloudError::http("upload failed", 401));
  // Creation turns the second 401 into its own failure but keeps the status, so callers can still
  // tell a refused token from other errors.
  auto lookup = bed.client->createItems({{"t", "a"}}, std::nullopt);
  EXPECT_EQ(lookup.error().status, 401);
  EXPECT_EQ(bed.api.requests("/token").size(), 1u);
}

TEST(CloudClient, UploadsRawUpTo20MiBAndResumableAbove) {
  testing::CloudTestBed bed;
  // The sizes are the empty file and both sides of the limit: 0 and 20971520 bytes go raw,
  // 20971521 resumable.
  for (int64_t size : {int64_t{0}, CloudClient::rawUploadLimit, CloudClient::rawUploadLimit + 1}) {
    bed.api.log.clear();
    const std::string file = bed.dir / "f.bin";
    sizedFile(file, size);
    auto token = bed.client->uploadBytes(file, size);
    ASSERT_TRUE(token.ok()) << size;
    const bool resumable = size > CloudClient::rawUploadLimit;
    // A resumable upload takes two requests, the start and the bytes; a raw one takes a single
    // request.
    ASSERT_EQ(bed.api.log.size(), resumable ? 2u : 1u) << size;
    const auto& first = bed.api.log[0];
    EXPECT_EQ(first.url, std::string(testing::FakePhotosApi::base) + "/uploads");
    EXPECT_EQ(headerOf(first, "X-Goog-Upload-Protocol"), resumable ? "resumable" : "raw");
    EXPECT_EQ(headerOf(first, "Authorization"), "Bearer stored");
    if (resumable) {
      EXPECT_EQ(headerOf(first, "X-Goog-Upload-Raw-Size"), "20971521");
      EXPECT_EQ(bed.api.log[1].bodyFile, file);  // streamed, never held in memory
      EXPECT_EQ(headerOf(bed.api.log[1], "X-Goog-Upload-Command"), "upload, finalize");
    } else {
      EXPECT_EQ(first.body.size(), static_cast<size_t>(size));
    }
  }
}

TEST(CloudClient, TheBearerTokenNeverGoesToAnotherHost) {
  testing::CloudTestBed bed;
  // The start request succeeds but names an upload address on another host, which the client must
  // refuse before sending the bytes.
  bed.api.resumableHost = "elsewhere.test";
  const std::string file = bed.dir / "big.bin";
  sizedFile(file, CloudClient::rawUploadLimit + 1);
  auto token = bed.client->uploadBytes(file, CloudClient::rawUploadLimit + 1);
  ASSERT_FALSE(token.ok());
  EXPECT_NE(token.error().describe().find("elsewhere.test"), std::string::npos);
  // The error alone would not prove this: the log shows that no request, and so no token, went to
  // that host.
  EXPECT_TRUE(bed.api.requests("elsewhere.test").empty());
}

TEST(CloudClient, ConfirmItemsTellsAFailedLookupFromAnEmptyOne) {
  testing::CloudTestBed bed;
  EXPECT_EQ(bed.client->confirmItems({}), std::set<std::string>());
  EXPECT_TRUE(bed.api.log.empty());
  // The lookup worked but knew none of the ids, so the answer is an empty set; the failed lookup
  // below gives no set at all.
  EXPECT_EQ(bed.client->confirmItems({"a", "b", "c"}), std::set<std::string>());
  EXPECT_NE(bed.api.log.back().url.find("?mediaItemIds=a&mediaItemIds=b&mediaItemIds=c"),
            std::string::npos);
  bed.api.fail["batchGet"] = 500;
  EXPECT_EQ(bed.client->confirmItems({"a"}), std::nullopt);
}

TEST(CloudClient, CreateItemsReadsEveryResult) {
  testing::CloudTestBed bed;
  // The token belongs to no upload, so the single entry is refused while the call as a whole
  // succeeds.
  auto made = bed.client->createItems({{"up-unknown", "a.jpg"}}, std::nullopt);
  ASSERT_TRUE(made.ok());
  ASSERT_EQ(made.value().size(), 1u);
  EXPECT_EQ(made.value()[0].mediaId, std::nullopt);
  EXPECT_EQ(made.value()[0].status, R"({"code":3})");
  EXPECT_EQ(json::parse(bed.api.log.back().body).contains("albumId"), false);
  bed.api.fail["batchCreate"] = 500;
  EXPECT_EQ(bed.client->createItems({{"t", "a"}}, "alb").error().describe(),
            "http(\"batchCreate failed\")");
}

TEST(CloudClient, AddToAlbumFallsBackToSingleItemsExceptOn403) {
  testing::CloudTestBed bed;
  bed.api.items = {{"own", true}, {"merged", false}};
  auto two = bed.client->addToAlbum("alb", {"own", "merged"});
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two.value(), 1);  // the batch was refused; "own" went in alone
  // One request for the pair, then one for each id alone.
  EXPECT_EQ(bed.api.requests(":batchAddMediaItems").size(), 3u);
  bed.api.log.clear();
  // A single refused id is not tried again: the result is 0, not an error, after one request.
  EXPECT_EQ(bed.client->addToAlbum("alb", {"merged"}).value(), 0);
  EXPECT_EQ(bed.api.log.size(), 1u);
  // With 403 even a batch of two fails outright, where another status would lead to single tries.
  bed.api.fail["batchAdd"] = 403;
  auto refused = bed.client->addToAlbum("alb", {"own", "merged"});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text.find("album permission missing"), std::string::npos);
}

}  // namespace
}  // namespace qf
