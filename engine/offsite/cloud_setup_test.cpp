/*
 * Tests signing out against a scripted Send, an early failure of the sign-in, and the scope list.
 * No case reaches the network or waits for a browser.
 */
#include "engine/offsite/cloud_setup.h"

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "tests/support/cloud_test_bed.h"

namespace qf {
namespace {

TEST(CloudSetup, DisconnectRevokesTheRefreshTokenAndAlwaysDeletesTheFile) {
  struct Case {
    bool tokenFile;
    long status;  // 0: no answer at all
    bool revoked;
    size_t requests;
  };
  // A 400 counts as revoked while a 503 and a missing answer do not, yet each of those cases sends
  // exactly one request.
  for (const Case& c : {Case{false, 200, false, 0}, Case{true, 200, true, 1},
                        Case{true, 400, true, 1}, Case{true, 503, false, 1},
                        Case{true, 0, false, 1}}) {
    testing::TempDir dir;
    if (c.tokenFile) testing::writeTokenFile(dir.path(), 0);
    std::vector<CloudHttp::Request> sent;
    auto send = [&](const CloudHttp::Request& r) -> Result<CloudHttp::Response, std::string> {
      sent.push_back(r);
      // A bare string becomes the failed Result, which stands for a transport that got no answer.
      if (c.status == 0) return std::string("connection refused");
      return CloudHttp::Response{c.status, {}, ""};
    };
    EXPECT_EQ(CloudSetup::disconnect(dir.path(), "https://oauth.test/revoke", send), c.revoked)
        << c.status;
    ASSERT_EQ(sent.size(), c.requests);
    if (!sent.empty()) {
      EXPECT_EQ(sent[0].body, "token=refresh");
      EXPECT_EQ(sent[0].idleTimeout, std::chrono::seconds(20));
    }
    // Holds in every case, also when there was no file to begin with.
    EXPECT_FALSE(fileio::exists(GoogleToken::path(dir.path())));
  }
}

// The token address is valid here, so the failure comes from the authorization address alone.
TEST(CloudSetup, AnUnusableEndpointFailsBeforeAnyWait) {
  testing::TempDir dir;
  CloudSetup::SignIn s;
  s.stateDir = dir.path();
  s.authURL = "not a url";
  s.tokenURL = "https://oauth.test/token";
  std::ostringstream out;
  auto done = CloudSetup::run(s, [](const CloudHttp::Request&) -> Result<CloudHttp::Response, std::string> {
    return std::string("unused");
  }, out);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().describe(), "not a usable address: not a url");
  // Empty output shows that run returned before printing the address.
  EXPECT_EQ(out.str(), "");
}

TEST(CloudSetup, AsksForTheThreePhotosScopes) {
  EXPECT_EQ(CloudSetup::scopes(),
            "https://www.googleapis.com/auth/photoslibrary.appendonly "
            "https://www.googleapis.com/auth/photoslibrary.readonly.appcreateddata "
            "https://www.googleapis.com/auth/photoslibrary.edit.appcreateddata");
}

}  // namespace
}  // namespace qf
