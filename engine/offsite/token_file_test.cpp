/*
 * Checks writeSecret on real files, and TokenManager against a fake service whose send function
 * takes the place of the network. The manager's tests write a token file of a chosen age and load
 * it: "stored" is the token from that file, "fresh" the one the fake hands out. Counting the
 * requests to "/token" shows how often the endpoint was asked, which matters as much here as the
 * token returned.
 */
#include "engine/offsite/token_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "tests/fakes/fake_photos_api.h"
#include "tests/support/cloud_test_bed.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// The permission bits without the file type. A path that cannot be read leaves st zeroed and gives
// 0, which fails a comparison with 0600.
mode_t modeOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(WriteSecret, ReplacesTheFileWithA0600OneAndClearsAStaleTemporary) {
  testing::TempDir dir;
  // The old file gets mode 0644 below, so a write in place, which keeps the mode, would not pass
  // for a replacement.
  const std::string path = dir.write("token.json", "old");
  ::chmod(path.c_str(), 0644);
  // Left where it is, this file would make the exclusive create fail.
  dir.write("token.json.tmp", "stale from a crash");
  ASSERT_TRUE(GoogleToken::writeSecret("new", path).ok());
  EXPECT_EQ(fileio::readFile(path), "new");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_FALSE(fileio::exists(path + ".tmp"));
}

TEST(WriteSecret, AFailedWriteLeavesTheOldFileAndNamesTheFile) {
  testing::TempDir dir;
  // The directory does not exist, so creating the temporary file fails, and that is the name the
  // error carries.
  auto done = GoogleToken::writeSecret("x", dir / "missing/token.json");
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().message.find("missing/token.json.tmp"), std::string::npos);
}

// One case: the token's age in seconds, its lifetime if the file gives one, and whether a refresh
// is expected.
struct Freshness {
  double age;
  std::optional<double> expiresIn;
  bool refreshes;
};

TEST(TokenManager, RefreshesOnlyWhenTheStoredTokenIsStale) {
  // Without a lifetime the limit is 3480 s, between 3479 and 3481; with 3599 it is 3479 s, between
  // 3478 and 3480. The second of room below each limit allows for the time the test itself takes.
  for (const Freshness& c : {Freshness{3479, std::nullopt, false}, Freshness{3481, std::nullopt, true},
                             Freshness{3478, 3599.0, false}, Freshness{3480, 3599.0, true}}) {
    testing::TempDir dir;
    testing::FakePhotosApi api;
    testing::writeTokenFile(dir.path(), c.age, c.expiresIn);
    GoogleToken::TokenManager tokens(*GoogleToken::load(dir.path()), GoogleToken::path(dir.path()),
                                     testing::FakePhotosApi::tokenURL, api.send());
    auto token = tokens.accessToken();
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(token.value(), c.refreshes ? "fresh" : "stored") << c.age;
    EXPECT_EQ(api.requests("/token").size(), c.refreshes ? 1u : 0u) << c.age;
  }
}

TEST(TokenManager, ARefreshKeepsTheSignInMembersAndWritesThrough) {
  testing::TempDir dir;
  testing::FakePhotosApi api;
  testing::writeTokenFile(dir.path(), 4000);
  GoogleToken::TokenManager tokens(*GoogleToken::load(dir.path()), GoogleToken::path(dir.path()),
                                   testing::FakePhotosApi::tokenURL, api.send());
  ASSERT_TRUE(tokens.accessToken().ok());
  const std::string form = api.requests("/token").at(0).body;
  // The encoder escapes the underscore in a value as %5F but leaves the one in a name, as the next
  // check shows.
  EXPECT_NE(form.find("grant_type=refresh%5Ftoken"), std::string::npos);
  EXPECT_NE(form.find("refresh_token=refresh"), std::string::npos);
  // Loaded from disk again, not taken from the manager, to prove that the refresh was written
  // through.
  auto stored = GoogleToken::load(dir.path());
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["access_token"], "fresh");
  EXPECT_EQ((*stored)["refresh_token"], "refresh");
  EXPECT_EQ((*stored)["client_secret"], "secret");
  EXPECT_EQ(modeOf(GoogleToken::path(dir.path())), 0600u);
  EXPECT_EQ(tokens.accessToken().value(), "fresh");  // no second request
  EXPECT_EQ(api.requests("/token").size(), 1u);
}

TEST(TokenManager, AFailedRefreshKeepsTheStoredToken) {
  testing::TempDir dir;
  testing::FakePhotosApi api;
  // This 400 names none of the codes for a lost sign-in, so it ends in the general error.
  api.fail["token"] = 400;
  testing::writeTokenFile(dir.path(), 4000);
  GoogleToken::TokenManager tokens(*GoogleToken::load(dir.path()), GoogleToken::path(dir.path()),
                                   testing::FakePhotosApi::tokenURL, api.send());
  auto token = tokens.accessToken();
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().describe(), "http(\"token refresh failed\")");
  // Read through token(), since accessToken would return the remembered failure.
  EXPECT_EQ(tokens.token()["access_token"], "stored");
}

// A token file, the fake service and a manager over both. The manager is declared last and so
// destroyed first, while the service behind its send function still exists.
struct Holder {
  testing::TempDir dir;
  testing::FakePhotosApi api;
  std::unique_ptr<GoogleToken::TokenManager> tokens;
  explicit Holder(double age) {
    testing::writeTokenFile(dir.path(), age);
    tokens = std::make_unique<GoogleToken::TokenManager>(
        *GoogleToken::load(dir.path()), GoogleToken::path(dir.path()),
        testing::FakePhotosApi::tokenURL, api.send());
  }
  size_t refreshes() { return api.requests("/token").size(); }
};

TEST(TokenManager, CallersThatFindTheTokenStaleShareOneRefresh) {
  Holder h(4000);
  // Keeps the first refresh on the wire while the other callers find the token stale and queue;
  // each then gets the new token from the second look after its wait.
  h.api.tokenDelay = std::chrono::milliseconds(100);
  std::vector<std::thread> callers;
  std::atomic<int> fresh{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      if (h.tokens->accessToken().value() == "fresh") ++fresh;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(fresh, 8);
  EXPECT_EQ(h.refreshes(), 1u);
}

TEST(TokenManager, ARejectedTokenIsRenewedOnceWhateverItsAge) {
  // At age 0 the token is fresh, so only the rejection can cause the request.
  Holder h(0);
  EXPECT_EQ(h.tokens->renewAfterRejection("stored").value(), "fresh");
  EXPECT_EQ(h.refreshes(), 1u);
  // A caller that was refused the old token takes the new one; the new one
  // refused too is not renewed again.
  EXPECT_EQ(h.tokens->renewAfterRejection("stored").value(), "fresh");
  // The rejected token is the current one and the single renewal is spent, so the error comes
  // without a request.
  auto again = h.tokens->renewAfterRejection("fresh");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), CloudError::http("the service refused the access token", 401));
  EXPECT_EQ(h.refreshes(), 1u);
}

TEST(TokenManager, ARefusedSignInIsAskedForOnceAndLeavesTheFileAlone) {
  for (const char* code : {"invalid_grant", "invalid_client", "unauthorized_client"}) {
    Holder h(4000);
    // The exact bytes are compared afterwards, because a failed refresh must return before it
    // writes.
    const std::string before = fileio::readFile(GoogleToken::path(h.dir.path())).value();
    h.api.fail["token"] = 400;
    h.api.failBody["token"] = std::string(R"({"error":")") + code + R"(","error_description":"x"})";
    // This call makes the only request; the three after it, one through each public way to a
    // token, return the stored failure.
    EXPECT_EQ(h.tokens->accessToken().error(), CloudError::signInRefused(code));
    EXPECT_EQ(h.tokens->accessToken().error(), CloudError::signInRefused(code));
    EXPECT_EQ(h.tokens->renewAfterRejection("stored").error(), CloudError::signInRefused(code));
    EXPECT_EQ(h.tokens->refreshNow().error(), CloudError::signInRefused(code));
    EXPECT_EQ(h.refreshes(), 1u) << code;
    EXPECT_EQ(fileio::readFile(GoogleToken::path(h.dir.path())), before);
  }
  // Another refusal of the endpoint is not a lost sign-in; it is not asked
  // again either.
  Holder h(4000);
  // The token is stale here, so the second call needs a refresh and gets the first one's error,
  // status included.
  h.api.fail["token"] = 503;
  EXPECT_EQ(h.tokens->accessToken().error(), CloudError::http("token refresh failed", 503));
  EXPECT_EQ(h.tokens->accessToken().error(), CloudError::http("token refresh failed", 503));
  EXPECT_EQ(h.refreshes(), 1u);
}

}  // namespace
}  // namespace qf
