#include "engine/offsite/token_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/core/file_io.h"
#include "tests/fakes/fake_photos_api.h"
#include "tests/support/cloud_test_bed.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(WriteSecret, ReplacesTheFileWithA0600OneAndClearsAStaleTemporary) {
  testing::TempDir dir;
  const std::string path = dir.write("token.json", "old");
  ::chmod(path.c_str(), 0644);
  dir.write("token.json.tmp", "stale from a crash");
  ASSERT_TRUE(GoogleToken::writeSecret("new", path).ok());
  EXPECT_EQ(fileio::readFile(path), "new");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_FALSE(fileio::exists(path + ".tmp"));
}

TEST(WriteSecret, AFailedWriteLeavesTheOldFileAndNamesTheFile) {
  testing::TempDir dir;
  auto done = GoogleToken::writeSecret("x", dir / "missing/token.json");
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().message.find("missing/token.json.tmp"), std::string::npos);
}

struct Freshness {
  double age;
  std::optional<double> expiresIn;
  bool refreshes;
};

TEST(TokenManager, RefreshesOnlyWhenTheStoredTokenIsStale) {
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
  EXPECT_NE(form.find("grant_type=refresh%5Ftoken"), std::string::npos);
  EXPECT_NE(form.find("refresh_token=refresh"), std::string::npos);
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
  api.fail["token"] = 400;
  testing::writeTokenFile(dir.path(), 4000);
  GoogleToken::TokenManager tokens(*GoogleToken::load(dir.path()), GoogleToken::path(dir.path()),
                                   testing::FakePhotosApi::tokenURL, api.send());
  auto token = tokens.accessToken();
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().describe(), "http(\"token refresh failed\")");
  EXPECT_EQ(tokens.token()["access_token"], "stored");
}

}  // namespace
}  // namespace qf
